// Opening regular files without following links or blocking (regular_file.h): the open is
// O_NOFOLLOW | O_NONBLOCK, so a link fails and a FIFO opens at once, and fstat on the open file
// (not on the path, which may change meanwhile) says whether it is a regular file.
#include "engine/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace engine {

FileKind fileKind(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return FileKind::Missing;
  if (S_ISLNK(st.st_mode)) return FileKind::Link;
  return S_ISREG(st.st_mode) ? FileKind::Regular : FileKind::Special;
}

RegularFile::RegularFile(const std::string& path, int flags, mode_t mode) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    kind_ = errno == ELOOP ? FileKind::Link : errno == ENOENT ? FileKind::Missing : fileKind(path);
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    kind_ = FileKind::Special;
    return;
  }
  // Reads and writes of a regular file never block anyway; the flag only guarded the open.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  kind_ = FileKind::Regular;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

long RegularFile::read(void* out, std::size_t size, long offset) const {
  if (fd_ < 0) return -1;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd_, static_cast<char*>(out) + done, size - done,
                              static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

bool RegularFile::readAll(std::string& out, std::size_t limit) const {
  // Read one byte past the limit rather than trust the size: the file may grow meanwhile.
  out.assign(limit + 1, '\0');
  const long n = read(out.data(), out.size(), 0);
  if (n < 0 || static_cast<std::size_t>(n) > limit) {
    out.clear();
    return false;
  }
  out.resize(static_cast<std::size_t>(n));
  return true;
}

}  // namespace engine
