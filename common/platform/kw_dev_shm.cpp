/*
 * Thin wrappers over the System V calls that find or create a segment by key, after which the
 * other functions work on its id or attached address.
 */
#include "kw_dev_shm.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

int KwShmGet(int32_t key, uint32_t bytes, int mode) { return shmget(key, bytes, IPC_CREAT | (mode & 0777)); }

int KwShmFind(int32_t key) { return shmget(key, 0, 0); }

void* KwShmAttach(int id, bool readOnly) {
  void* at = shmat(id, nullptr, readOnly ? SHM_RDONLY : 0);
  // shmat signals failure with -1, not a null pointer.
  return at == reinterpret_cast<void*>(-1) ? nullptr : at;
}

void KwShmDetach(const void* address) {
  if (address != nullptr) shmdt(address);
}

bool KwShmSetMode(int id, int mode) {
  shmid_ds info{};
  // IPC_SET writes owner, group and mode together; a uid left at zero would hand the segment to
  // root.
  info.shm_perm.uid = geteuid();
  info.shm_perm.gid = getegid();
  info.shm_perm.mode = static_cast<unsigned short>(mode & 0777);
  return shmctl(id, IPC_SET, &info) == 0;
}

bool KwShmRemove(int id) { return shmctl(id, IPC_RMID, nullptr) == 0; }

bool KwShmSize(int id, size_t* bytes) {
  shmid_ds info{};
  if (shmctl(id, IPC_STAT, &info) != 0) return false;
  *bytes = info.shm_segsz;
  return true;
}

bool KwShmRemoved(int id) {
  shmid_ds info{};
  if (shmctl(id, IPC_STAT, &info) != 0) return true;
  // A segment marked for removal can still be queried while attached, so the flag is checked too.
  return (info.shm_perm.mode & SHM_DEST) != 0;
}
