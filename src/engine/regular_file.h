// Files of an alias directory that the engine opens itself (a table file's clear header, a view,
// a file being written): regular files only, never reached through a symbolic link (it could
// lead out of the directory), and never waited on (opening a FIFO for reading blocks until some
// writer comes). What must not be done here: follow a link or open anything but a regular file.
// Any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace engine {

// What stands at a path itself, a link not followed.
enum class FileKind { Missing, Regular, Link, Special };  // Special: FIFO, device, directory...
FileKind fileKind(const std::string& path);

// An open regular file, closed when it goes. `flags` as for open(2) (O_RDONLY; O_WRONLY |
// O_CREAT | O_EXCL to make one, with `mode` before the umask). When the path is missing, a link
// or no regular file, nothing is open and kind() says which.
class RegularFile {
 public:
  RegularFile(const std::string& path, int flags, mode_t mode = 0666);
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  FileKind kind() const { return kind_; }
  // Reads up to `size` bytes from `offset`; the count read, fewer at the end of the file, -1 on
  // a failure.
  long read(void* out, std::size_t size, long offset) const;
  // The whole file into `out` when it holds at most `limit` bytes; false when it is larger or
  // cannot be read.
  bool readAll(std::string& out, std::size_t limit) const;

 private:
  int fd_ = -1;
  FileKind kind_ = FileKind::Missing;
};

}  // namespace engine
