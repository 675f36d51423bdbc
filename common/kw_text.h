#pragma once

// Boolean configuration text: 1 for exactly "yes", "true" or "1", else 0.
// Capitals and other words are false. `text` is never NULL.
int KwIsTrueText(const char* text);
