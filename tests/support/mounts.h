#pragma once

#include <sys/types.h>

#include <iosfwd>
#include <string>
#include <vector>

// Mounts of a test's own, seen only by the test and the children it starts: a file system in
// memory, a folder bound elsewhere, a file system of any kind made in an image file.
namespace testsupport {

// Gives this process a mount namespace of its own, so that what a test mounts is seen only by
// it and the children it starts, and goes with it. Empty when that worked, else the reason.
std::string PrivateMounts();

// A mount made by a test, undone with the object.
class Mount {
 public:
  Mount() = default;
  ~Mount();
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  // Empty when the mount was made, else the reason.
  std::string Make(const char* source, const std::string& path, const char* type,
                   unsigned long flags, const char* options);
  bool ReadOnly(bool readOnly);

 private:
  std::string path_;
};

// A kind of file system and how to make and mount one in an image file.
struct FileSystemKind {
  const char* name;                  // the test's name for it
  std::vector<std::string> make;     // the program that makes it and its options; the image follows
  off_t imageSize;                   // at least the program's least; the file is sparse
  const char* kernelType = nullptr;  // the kernel's driver, which mounts a loop device of the image
  // Else a FUSE driver and its options, kept in the foreground; the image (or its loop device)
  // and the folder follow.
  std::vector<std::string> driver = {};
  bool driverReadsADevice = false;  // the driver takes a block device, not an image file
};
void PrintTo(const FileSystemKind& kind, std::ostream* out);

// A file system made in an image file of the test's own and mounted at an empty folder of the
// test's own, in this process's private mount namespace. A kernel driver mounts it from a loop
// device, which the kernel releases once nothing holds it; a FUSE driver runs as a child of the
// test, killed when the test ends, however it ends. The object unmounts it (lazily when
// something still holds it), and ends and waits for the driver; it must go before the folder
// that holds the image.
class ImageMount {
 public:
  ImageMount() = default;
  ~ImageMount();
  ImageMount(const ImageMount&) = delete;
  ImageMount& operator=(const ImageMount&) = delete;

  // Empty when the file system was made and mounted at `path`, else the reason why not. The
  // programs' output goes to a file beside the image, whose last line a reason quotes.
  std::string Make(const FileSystemKind& kind, const std::string& image, const std::string& path);

 private:
  std::string path_;   // mounted there
  pid_t driver_ = -1;  // the FUSE driver, until it is waited for
};

}  // namespace testsupport
