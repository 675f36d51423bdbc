// The execution core: host interface and start-up.
