// The command line as a user runs it: the built program as a child process, over folders of the
// test's own, its standard error read back, its outputs compared with a run of the window's
// Start command (trevanik-batch) on the same pictures.

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <acl/libacl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/colours.h"
#include "support/nobody.h"
#include "support/pictures.h"
#include "support/window_fixture.h"

namespace {

using testpictures::Bytes;
using testpictures::FolderNames;
using testpictures::ReadFile;
using testpictures::WriteFile;
using testsupport::Pointers;
using testsupport::TempDir;

constexpr char kTry[] = "Try 'trevanik --help' for more information.\n";

// ---- Running the program ----------------------------------------------------------------------

struct Command {
  std::vector<std::string> arguments = {};  // after the program's name
  std::vector<std::string> unset = {};      // names taken out of this process's environment
  std::vector<std::string> added = {};      // NAME=value, over this process's environment
  std::vector<std::string> runAs = {};      // a command the program runs under, such as setpriv's
  std::string program = TREVANIK_PROGRAM;
  std::string folder = {};               // the folder it starts in, when not this process's
  rlim_t fileSizeLimit = RLIM_INFINITY;  // the largest file it may write, as `ulimit -f` sets
};

struct Outcome {
  int exitCode = -1;  // -1 when a signal ended it
  std::string out;
  std::string err;
  long peakKiB = 0;  // its peak of resident memory (see testsupport::Reap)
};

// Starts the program with its standard output and error on the descriptors given.
pid_t Start(const Command& command, int out, int err) {
  std::vector<std::string> arguments = command.runAs;
  arguments.push_back(testsupport::ToRunAs(command.runAs, command.program));
  arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
  std::vector<std::string> environment =
      testsupport::ChildEnvironment(command.unset, command.added);
  std::vector<char*> argv = Pointers(arguments);
  std::vector<char*> envp = Pointers(environment);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  if (!command.folder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, command.folder.c_str());
  pid_t child = -1;
  // The child inherits the limit, which this process takes back at once (a soft limit may be
  // raised again up to the hard one); it writes nothing meanwhile.
  rlimit limit{};
  (void)::getrlimit(RLIMIT_FSIZE, &limit);
  const rlimit lowered{std::min(command.fileSizeLimit, limit.rlim_max), limit.rlim_max};
  (void)::setrlimit(RLIMIT_FSIZE, &lowered);
  const int failed = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  (void)::setrlimit(RLIMIT_FSIZE, &limit);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(failed);
  return failed == 0 ? child : -1;
}

int Wait(pid_t child, rusage* usage = nullptr) {
  const int status = testsupport::Reap(child, usage);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadAll(int descriptor) {
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  (void)::lseek(descriptor, 0, SEEK_SET);  // a pipe has no place to go back to, and needs none
  while ((got = ::read(descriptor, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

Outcome RunChild(const Command& command) {
  const int out = ::memfd_create("out", MFD_CLOEXEC);
  const int err = ::memfd_create("err", MFD_CLOEXEC);
  Outcome outcome;
  const pid_t child = Start(command, out, err);
  rusage usage{};
  if (child > 0) outcome.exitCode = Wait(child, &usage);
  outcome.peakKiB = usage.ru_maxrss;
  outcome.out = ReadAll(out);
  outcome.err = ReadAll(err);
  (void)::close(out);
  (void)::close(err);
  return outcome;
}

Outcome Trevanik(std::vector<std::string> arguments) {
  return RunChild({.arguments = std::move(arguments)});
}

// A run held at a known picture: its standard error is a pipe of one page that nobody reads, and
// the lines of its failed pictures, each `line` bytes long, fill it; once no other fits, the run
// waits in the write of the next, until `err` is read.
struct HeldRun {
  pid_t child = -1;
  int err = -1;
  std::size_t full = 0;  // what the pipe holds then
};

// Makes the pipe `end` belongs to as small as the system lets it be: one page; its room.
std::size_t ShrinkPipe(int end) {
  const int room = ::fcntl(end, F_SETPIPE_SZ, 4096);
  EXPECT_GE(room, 4096);
  return room > 0 ? static_cast<std::size_t>(room) : 0;
}

// How many lines of `line` bytes a run's standard error takes before it waits.
std::size_t LinesBeforeTheRunIsHeld(std::size_t line) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return 0;
  const std::size_t room = ShrinkPipe(pipe[1]);
  (void)::close(pipe[0]);
  (void)::close(pipe[1]);
  return room / line;
}

HeldRun HoldRun(const Command& command, std::size_t line) {
  HeldRun held;
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe: " << std::strerror(errno);
    return held;
  }
  const std::size_t room = ShrinkPipe(pipe[1]);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  held.child = Start(command, null, pipe[1]);
  (void)::close(pipe[1]);
  (void)::close(null);
  held.err = pipe[0];
  held.full = room / line * line;
  int waiting = 0;
  const bool filled = held.child > 0 && testsupport::PollUntil(
                                            [&] {
                                              return ::ioctl(held.err, FIONREAD, &waiting) != 0 ||
                                                     static_cast<std::size_t>(waiting) >= held.full;
                                            },
                                            std::chrono::seconds(60));
  EXPECT_TRUE(filled) << "the run never filled the pipe: " << waiting << " of " << held.full;
  EXPECT_EQ(static_cast<std::size_t>(waiting), held.full);
  return held;
}

// The window's Start command on a folder, for the outputs to compare with.
void RunWindow(const std::string& in, const std::string& out, int width, int height) {
  const Outcome window =
      RunChild({.arguments = {in, out, std::to_string(width), std::to_string(height)},
                .program = TREVANIK_BATCH});
  ASSERT_EQ(window.exitCode, 0) << window.err;
}

// As root, the program runs as nobody, for whom a file without read permission is one.
std::vector<std::string> AsAnOrdinaryUser(const TempDir& dir) {
  if (::geteuid() != 0) return {};
  EXPECT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  return testsupport::kAsNobody;
}

void GiveToTheOrdinaryUser(const std::string& path) {
  if (::geteuid() == 0) testsupport::GiveToNobody(path);
}

// A source and a target folder, "in" and "out", in a folder of the test's own.
struct Folders {
  TempDir dir;
  std::string in = dir / "in";
  std::string out = dir / "out";

  Folders() {
    EXPECT_EQ(::mkdir(in.c_str(), 0755), 0);
    EXPECT_EQ(::mkdir(out.c_str(), 0755), 0);
  }
};

// ---- Pictures ---------------------------------------------------------------------------------

// Pictures that take every road through the reading and the stretch: odd sizes, a JPEG decoded
// reduced, one turned by its EXIF orientation, a greyscale one, palette and 24-bit BMPs. The
// names are in the order a folder run takes them.
void WritePictures(const std::string& folder) {
  using namespace testpictures;
  WriteFile(folder + "/a.jpg", MakeJpeg(Gradient(61, 47)));
  WriteFile(folder + "/b.JPG", MakeJpeg(CheckeredGradient(300, 200)));
  WriteFile(folder + "/c.jpg",
            MakeJpeg(Noise(40, 30, 7), {.app1 = ExifOrientationBlock(6, false)}));
  WriteFile(folder + "/d.jpeg", MakeGreyJpeg(19, 11, std::vector<std::uint8_t>(19 * 11, 90)));
  WriteFile(folder + "/e.bmp", MakeBmp(8, 33, 21, true).file);
  WriteFile(folder + "/f.bmp", MakeBmp24(Gradient(17, 9)));
}

// ---- Usage ------------------------------------------------------------------------------------

struct UsageCase {
  std::vector<std::string> arguments;
  std::string message;  // the line after "trevanik: "
};

TEST(CommandLineUsageTest, BadArgumentsAreUsageErrorsWithStatusTwo) {
  const std::string range = "a whole number from 1 to 32627";
  const std::vector<UsageCase> cases = {
      {{"-W", "0", "-H", "5", "a", "b"}, "invalid width '0': " + range + " is needed"},
      {{"-W", "5", "--height=32628", "a", "b"}, "invalid height '32628': " + range + " is needed"},
      {{"--width", "6.5", "-H", "5", "a", "b"}, "invalid width '6.5': " + range + " is needed"},
      {{"-W", "-3", "-H", "5", "a", "b"}, "invalid width '-3': " + range + " is needed"},
      {{"-W", "99999999999", "-H", "5", "a", "b"},
       "invalid width '99999999999': " + range + " is needed"},
      {{"-H", "5", "a", "b"}, "the width is missing: give -W WIDTH, " + range},
      {{"-W", "5", "a", "b"}, "the height is missing: give -H HEIGHT, " + range},
      {{"-W", "5", "-H", "5"}, "missing SOURCE and TARGET"},
      {{"-W", "5", "-H", "5", "a"}, "missing TARGET after 'a'"},
      {{"--frobnicate"}, "unrecognized option '--frobnicate'"},
      {{"-x"}, "invalid option -- 'x'"},
      {{"-W"}, "option requires an argument -- 'W'"},
      {{"a", "b", "--width"}, "option '--width' requires an argument"},
      {{"--h"}, "option '--h' is ambiguous"},
      {{"--quiet=yes"}, "option '--quiet' doesn't allow an argument"},
      // A name read as a group of short options, -h among them: never taken for --help.
      {{"-W", "5", "-H", "5", "-holiday.jpg", "b"},
       "invalid option -- 'o' in '-holiday.jpg' (a file of that name is given as "
       "'./-holiday.jpg', or after '--')"},
      {{"-hx"},
       "invalid option -- 'x' in '-hx' (a file of that name is given as './-hx', or "
       "after '--')"},
      {{"-W", "5", "-H", "5", "-", "b"},
       "'-' is not a picture or a folder: pictures are not read from standard input"},
      {{"-", "b", "-W", "5", "-H", "5"},
       "'-' is not a picture or a folder: pictures are not read from standard input"},
  };
  // The names "a" and "b" are taken from a folder of the test's own, which stays empty.
  const TempDir dir;
  for (const UsageCase& usage : cases) {
    SCOPED_TRACE(usage.arguments.front());
    const Outcome outcome = RunChild({.arguments = usage.arguments, .folder = dir.Path()});
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.err, "trevanik: " + usage.message + "\n" + kTry);
    EXPECT_EQ(outcome.out, "");
  }
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{});
}

// Both ends of the range of sizes are taken, as the help says.
TEST(CommandLineUsageTest, TheSizesAtTheEndsOfTheRangeAreTaken) {
  const TempDir dir;
  WriteFile(dir / "in.jpg", testpictures::MakeJpeg(testpictures::Gradient(30, 20)));
  for (const auto& [width, height] : {std::pair{32627, 1}, std::pair{1, 32627}}) {
    const Outcome outcome = RunChild({.arguments = {"-W", std::to_string(width), "-H",
                                                    std::to_string(height), "in.jpg", "out.jpg"},
                                      .folder = dir.Path()});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(testpictures::JpegSize(ReadFile(dir / "out.jpg")),
              (testpictures::Size{width, height}));
  }
}

// Names that look like options are pictures after "--", or written from "./"; options may come
// after the paths.
TEST(CommandLineUsageTest, NamesLikeOptionsArePicturesAfterTheOptionsEnd) {
  const TempDir dir;
  const Bytes picture = testpictures::MakeJpeg(testpictures::Gradient(30, 20));
  WriteFile(dir / "-holiday.jpg", picture);
  WriteFile(dir / "-", picture);
  ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
  const std::vector<std::vector<std::string>> runs = {
      {"-W", "8", "-H", "6", "--", "-holiday.jpg", "-", "out"},
      {"./-holiday.jpg", "./-", "out", "-W", "8", "-H", "6"},
  };
  for (const std::vector<std::string>& arguments : runs) {
    SCOPED_TRACE(arguments.front());
    const Outcome outcome = RunChild({.arguments = arguments, .folder = dir.Path()});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(FolderNames(dir / "out"), (std::vector<std::string>{"-", "-holiday.jpg"}));
  }
}

TEST(CommandLineUsageTest, RunsThatCannotStartEndWithStatusTwoAndWriteNothing) {
  const Folders folders;
  const TempDir& dir = folders.dir;
  const std::string& in = folders.in;
  const std::string& out = folders.out;
  WritePictures(in);
  ASSERT_EQ(::symlink(in.c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "locked").c_str(), 0), 0);
  const std::vector<UsageCase> cases = {
      {{dir / "locked", out},
       "cannot read the folder '" + (dir / "locked") + "': Permission denied"},
      {{in, in + "/"},
       "'" + in + "' and '" + in + "/' are the same folder: the target must be another one"},
      {{in, dir / "link"},
       "'" + in + "' and '" + (dir / "link") +
           "' are the same folder: the target must be another one"},
      {{dir / "none", out}, "'" + (dir / "none") + "': no such picture or folder"},
      {{in, dir / "none"}, "the target folder '" + (dir / "none") + "' does not exist"},
      {{in, in + "/a.jpg"}, "'" + in + "/a.jpg' is not a folder"},
      {{in + "/a.jpg", in + "/e.bmp", in + "/f.bmp"},
       "'" + in + "/f.bmp' is not a folder, so it cannot take several pictures"},
      {{in + "/a.jpg", ""}, "the TARGET is empty: name a file or a folder"},
  };
  const std::vector<std::string> names = FolderNames(in);
  for (const UsageCase& usage : cases) {
    SCOPED_TRACE(usage.arguments.back());
    Command command{.arguments = {"-W", "8", "-H", "8"}, .runAs = AsAnOrdinaryUser(dir)};
    command.arguments.insert(command.arguments.end(), usage.arguments.begin(),
                             usage.arguments.end());
    const Outcome outcome = RunChild(command);
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.err, "trevanik: " + usage.message + "\n");
  }
  EXPECT_EQ(FolderNames(in), names);
  EXPECT_EQ(FolderNames(out), std::vector<std::string>{});

  // A folder without pictures is no failure, but is worth a word.
  const Outcome empty = Trevanik({"-W", "8", "-H", "8", out, in});
  EXPECT_EQ(empty.exitCode, 0);
  EXPECT_EQ(empty.err, "trevanik: '" + out + "' holds no *.jpg, *.jpeg or *.bmp files\n");
}

// The root is a folder like any other: listed, never taken for an empty name. Nothing is read
// from it but its listing and its pictures, if it has any.
TEST(CommandLineUsageTest, TheRootAsSourceIsAFolder) {
  const TempDir dir;
  const Outcome outcome = Trevanik({"-W", "8", "-H", "8", "/", dir.Path()});
  EXPECT_NE(outcome.exitCode, 2) << outcome.err;
  EXPECT_EQ(outcome.err.find("cannot open"), std::string::npos) << outcome.err;
}

TEST(CommandLineUsageTest, HelpAndVersionGoToStandardOutput) {
  for (const char* option : {"--help", "-h"}) {
    const Outcome help = Trevanik({option, "--frobnicate"});  // read no further
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("Usage: trevanik -W WIDTH -H HEIGHT", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("Exit status:"), std::string::npos);
    EXPECT_NE(help.out.find("129, 130, 143"), std::string::npos);  // each signal that stops a run
    EXPECT_EQ(help.err, "");
  }
  // Help that cannot be written is no help given.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  const int err = ::memfd_create("err", MFD_CLOEXEC);
  const pid_t child = Start({.arguments = {"--help"}}, full, err);
  EXPECT_EQ(Wait(child), 2);
  EXPECT_EQ(ReadAll(err), "trevanik: write error: No space left on device\n");
  (void)::close(full);
  (void)::close(err);

  const Outcome version = Trevanik({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("trevanik 1.", 0), 0u) << version.out;
  EXPECT_EQ(Trevanik({"-V"}).out, version.out);
}

// ---- What a run writes ------------------------------------------------------------------------

// Every way of naming the pictures gives the window's bytes: a folder, a shell glob into a
// folder, and one picture at a time into a file of its own, with both spellings of the options.
TEST(CommandLineOutputTest, OutputsAreByteForByteThoseOfTheWindow) {
  TempDir dir;
  const std::string in = dir / "in";
  ASSERT_EQ(::mkdir(in.c_str(), 0755), 0);
  WritePictures(in);
  const std::vector<std::string> names = FolderNames(in);
  struct Size {
    int width;
    int height;
  };
  for (const Size size : {Size{23, 17}, Size{150, 90}}) {
    const std::string w = std::to_string(size.width);
    const std::string h = std::to_string(size.height);
    SCOPED_TRACE(w + "x" + h);
    const std::string window = dir / ("window" + w);
    const std::string folderRun = dir / ("folder" + w);
    const std::string globRun = dir / ("glob" + w);
    const std::string oneByOne = dir / ("single" + w);
    for (const std::string& folder : {window, folderRun, globRun, oneByOne}) {
      ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    }
    RunWindow(in, window, size.width, size.height);

    Outcome outcome = Trevanik({"-W", w, "-H", h, in, folderRun});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    std::vector<std::string> glob{"--width=" + w, "--height", h, "--"};
    for (const std::string& name : names) glob.push_back(in + "/" + name);
    glob.push_back(globRun + "/");
    outcome = Trevanik(glob);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    for (const std::string& name : names) {
      outcome = Trevanik({in + "/" + name, oneByOne + "/" + name, "-q", "--height=" + h, "-W", w});
      EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    }

    ASSERT_EQ(FolderNames(window), names);
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      const Bytes expected = ReadFile(window + "/" + name);
      EXPECT_EQ(testpictures::JpegSize(expected), (testpictures::Size{size.width, size.height}));
      EXPECT_EQ(ReadFile(folderRun + "/" + name), expected);
      EXPECT_EQ(ReadFile(globRun + "/" + name), expected);
      EXPECT_EQ(ReadFile(oneByOne + "/" + name), expected);
    }
    EXPECT_EQ(FolderNames(folderRun), names);
    EXPECT_EQ(FolderNames(globRun), names);
  }

  // An output too large to be stretched ahead is stretched as the window draws it all the same.
  const std::string large = dir / "large";
  const std::string window = dir / "window-large";
  ASSERT_EQ(::mkdir(large.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(window.c_str(), 0755), 0);
  WriteFile(large + "/a.jpg", ReadFile(in + "/a.jpg"));
  RunWindow(large, window, 2100, 2001);
  const Outcome outcome = Trevanik({"-W", "2100", "-H", "2001", large + "/a.jpg", dir / "a.jpg"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(ReadFile(dir / "a.jpg"), ReadFile(window + "/a.jpg"));
}

// ---- What a picture costs ---------------------------------------------------------------------

// A picture takes what its pixels take, however long its file is or claims to be. Each file here
// holds a picture of a megapixel and is sparse, taking no room: a BMP whose embedded profile lies
// 4 GB on, and a JPEG followed by 1000 MB of zeros. Read up to the profile or to the file's end,
// they took 3.9 GB and 1 GB; each converts within 150 MB. The figure is the child's peak of
// resident memory, which counts this process's own peak too, far below that.
TEST(CommandLineCostTest, AFileLongerThanItsPictureCostsNoMoreThanThePicture) {
  using namespace testpictures;
  const TempDir dir;
  const Image picture = Gradient(1000, 1000);
  const Bytes profile = DisplayP3Profile();
  const Bytes bmp = MakeBmpV5(picture, kEmbeddedProfile, profile);
  Bytes bmpFront(bmp.begin(), bmp.end() - static_cast<std::ptrdiff_t>(profile.size()));
  constexpr std::uint32_t kProfileOffset = 4'000'000'000;
  Put32(bmpFront, 14 + 112, kProfileOffset);
  WriteSparseFile(dir / "far-profile.bmp", 14 + std::uint64_t{kProfileOffset} + profile.size(),
                  {{0, bmpFront}, {14 + std::uint64_t{kProfileOffset}, profile}});
  const Bytes jpeg = MakeJpeg(picture);
  WriteSparseFile(dir / "long.jpg", jpeg.size() + std::uint64_t{1000} * 1000 * 1000, {{0, jpeg}});

  constexpr long kMostKiB = 150 * 1024;
  for (const std::string name : {"far-profile.bmp", "long.jpg"}) {
    const Outcome outcome = Trevanik({"-W", "64", "-H", "48", dir / name, dir / (name + ".out")});
    EXPECT_EQ(outcome.exitCode, 0) << name << ": " << outcome.err;
    EXPECT_LT(outcome.peakKiB, kMostKiB) << name;
    EXPECT_EQ(JpegSize(ReadFile(dir / (name + ".out"))), (Size{64, 48})) << name;
  }
}

// ---- Why a picture failed ---------------------------------------------------------------------

// A folder of good, damaged, unreadable and non-regular files: one line on standard error for each
// picture that failed, naming it and saying why, exit status 1, the good ones written, nothing
// written for the others.
TEST(CommandLineFailureTest, EachFailedPictureIsNamedWithItsReason) {
  const Folders folders;
  const TempDir& dir = folders.dir;
  const std::string& in = folders.in;
  const std::string& out = folders.out;
  GiveToTheOrdinaryUser(out);
  using namespace testpictures;
  const Bytes good = MakeJpeg(Gradient(64, 48));
  WriteFile(in + "/good.jpg", good);
  WriteFile(in + "/good.bmp", MakeBmp24(Gradient(9, 5)));
  WriteFile(in + "/cut.jpg",
            Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)));
  WriteFile(in + "/text.jpg", {'h', 'e', 'l', 'l', 'o'});
  WriteFile(in + "/del\x7f.jpg", {'h', 'e', 'l', 'l', 'o'});  // a control character
  WriteFile(in + "/empty.jpg", {});
  Bytes rle = MakeBmp(8, 16, 16, false).file;
  Put32(rle, bmpfield::kCompression, 1);
  WriteFile(in + "/rle.bmp", rle);
  Bytes sixteen = MakeBmp(24, 4, 4, false).file;
  Put16(sixteen, bmpfield::kBits, 16);
  WriteFile(in + "/sixteen.bmp", sixteen);
  Bytes huge = MakeBmp24(Gradient(2, 2));
  Put32(huge, bmpfield::kWidth, 20000);
  Put32(huge, bmpfield::kHeight, 20000);
  WriteFile(in + "/huge.bmp", huge);
  WriteFile(in + "/unreadable.jpg", good);
  ASSERT_EQ(::chmod((in + "/unreadable.jpg").c_str(), 0), 0);
  ASSERT_EQ(::mkfifo((in + "/pipe.jpg").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("nowhere.jpg", (in + "/gone.jpg").c_str()), 0);
  ASSERT_EQ(::mkdir((in + "/folder.jpg").c_str(), 0755), 0);  // not a picture of the folder

  Command command{.arguments = {"-W", "8", "-H", "6", in, out}, .runAs = AsAnOrdinaryUser(dir)};
  const Outcome outcome = RunChild(command);

  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.err, in + "/cut.jpg: damaged JPEG: Premature end of JPEG file\n" + in +
                             "/del?.jpg: not a JPEG or BMP picture\n" + in +
                             "/empty.jpg: not a JPEG or BMP picture: an empty file\n" + in +
                             "/gone.jpg: not found\n" + in +
                             "/pipe.jpg: not a regular file: a pipe\n" + in +
                             "/text.jpg: not a JPEG or BMP picture\n" + in +
                             "/unreadable.jpg: cannot read: Permission denied\n" + in +
                             "/huge.bmp: too many pixels\n" + in +
                             "/rle.bmp: BMP kind not read: RLE8 compressed\n" + in +
                             "/sixteen.bmp: BMP kind not read: 16-bit\n");
  EXPECT_EQ(FolderNames(out), (std::vector<std::string>{"good.bmp", "good.jpg"}));
  EXPECT_EQ(testpictures::JpegSize(ReadFile(out + "/good.jpg")), (testpictures::Size{8, 6}));
}

// What stands at a target: a source (by its own name, or a link to it), no folder, a file the
// user may not write, a disk that fills up. Each fails with its reason and leaves every file as
// it was.
TEST(CommandLineFailureTest, ATargetThatCannotBeWrittenIsNamedWithItsReason) {
  const Folders folders;
  const TempDir& dir = folders.dir;
  const std::string& in = folders.in;
  const std::string& out = folders.out;
  GiveToTheOrdinaryUser(out);
  const std::vector<std::string> asUser = AsAnOrdinaryUser(dir);
  const std::string source = in + "/a.jpg";
  const Bytes picture = testpictures::MakeJpeg(testpictures::Gradient(30, 20));
  WriteFile(source, picture);
  const Bytes old = {'o', 'l', 'd'};
  WriteFile(out + "/kept.jpg", old);
  ASSERT_EQ(::chmod((out + "/kept.jpg").c_str(), 0444), 0);
  WriteFile(out + "/full.jpg", old);
  GiveToTheOrdinaryUser(out + "/full.jpg");
  ASSERT_EQ(::symlink(source.c_str(), (out + "/a.jpg").c_str()), 0);
  ASSERT_EQ(::mkfifo((out + "/pipe.jpg").c_str(), 0666), 0);
  ASSERT_EQ(::symlink("nowhere.jpg", (out + "/dangling.jpg").c_str()), 0);

  struct TargetCase {
    const char* name;
    std::vector<std::string> operands;
    std::vector<std::string> added;
    std::string reason;
  };
  const std::vector<TargetCase> cases = {
      {"itself",
       {source, source},
       {},
       "would write over a source: the target is a source of the run"},
      {"its own folder",
       {source, in},
       {},
       "would write over a source: the target is a source of the run"},
      {"a link to it, in a folder run",
       {in, out},
       {},
       "would write over a source: the target lies in the source folder"},
      {"no folder", {source, dir / "none/b.jpg"}, {}, "the target folder is missing"},
      {"read-only", {source, out + "/kept.jpg"}, {}, "cannot write the target: Permission denied"},
      {"a pipe", {source, out + "/pipe.jpg"}, {}, "cannot write the target: it is a pipe"},
      {"a link that leads nowhere",
       {source, out + "/dangling.jpg"},
       {},
       "cannot write the target: a link that leads nowhere"},
      {"disk full",
       {source, out + "/full.jpg"},
       {"LD_PRELOAD=" + testsupport::ToRunAs(asUser, TREVANIK_FAULT_SHIM),
        "TREVANIK_FAULT_CALL=write", "TREVANIK_FAULT_FOLDER=" + out, "TREVANIK_FAULT_ERRNO=28",
        "ASAN_OPTIONS=verify_asan_link_order=0"},
       "disk full: No space left on device"},
  };
  for (const TargetCase& target : cases) {
    SCOPED_TRACE(target.name);
    Command command{.arguments = {"-W", "8", "-H", "8"}, .added = target.added, .runAs = asUser};
    command.arguments.insert(command.arguments.end(), target.operands.begin(),
                             target.operands.end());
    const Outcome outcome = RunChild(command);
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.err, source + ": " + target.reason + "\n");
  }
  EXPECT_EQ(ReadFile(source), picture);
  EXPECT_EQ(ReadFile(out + "/kept.jpg"), old);
  EXPECT_EQ(ReadFile(out + "/full.jpg"), old);
  EXPECT_EQ(FolderNames(in), std::vector<std::string>{"a.jpg"});
  EXPECT_EQ(FolderNames(out), (std::vector<std::string>{"a.jpg", "dangling.jpg", "full.jpg",
                                                        "kept.jpg", "pipe.jpg"}));
}

// On a file system that holds no permissions of its own, where fchmod() and the setting of an
// access control list or an attribute fail (FAT through FUSE answers ENOSYS, FAT in the kernel
// refuses a change of its fixed modes with EPERM), a target is replaced when the new file already
// shows all that the old one had, and only then: a target of another mode, or with an access
// control list or an attribute, stays as it was and fails with the reason. Any other error (EIO)
// fails every target.
TEST(CommandLineFailureTest, WithoutPermissionsATargetIsReplacedWhenNothingIsLost) {
  const Folders folders;
  const std::string& in = folders.in;
  const mode_t mask = ::umask(0);
  (void)::umask(mask);               // only puts the mask back
  const mode_t made = 0666 & ~mask;  // a new file's mode, in the program too
  const auto rwx = [](mode_t bits) {
    return std::string{(bits & 4) != 0 ? 'r' : '-', (bits & 2) != 0 ? 'w' : '-',
                       (bits & 1) != 0 ? 'x' : '-'};
  };
  // Another user's entry, within the mask: the mode the list shows is still `made`.
  const std::string group = rwx(made >> 3 & 7);
  const std::string listed = "u::" + rwx(made >> 6 & 7) +
                             ",u:" + std::to_string(testsupport::kNobody) + ":" + group +
                             ",g::" + group + ",m::" + group + ",o::" + rwx(made & 7);
  const std::vector<std::string> names = {"listed.jpg", "mode.jpg", "noted.jpg", "same.jpg"};
  const Bytes old = {'o', 'l', 'd'};
  std::vector<std::string> arguments = {"-W", "8", "-H", "8"};
  for (const std::string& name : names) {
    WriteFile(in + "/" + name, testpictures::MakeJpeg(testpictures::Gradient(20, 10)));
    arguments.push_back(in + "/" + name);
  }

  struct Case {
    int error;
    const char* reason;
    bool replacesSame;  // whether the target of the same mode and nothing more is replaced
  };
  const std::vector<Case> cases = {{ENOSYS, "Function not implemented", true},
                                   {EOPNOTSUPP, "Operation not supported", true},
                                   {EPERM, "Operation not permitted", true},
                                   {EIO, "Input/output error", false}};
  for (const Case& fault : cases) {
    SCOPED_TRACE(fault.reason);
    const std::string out = folders.dir / ("out" + std::to_string(fault.error));
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    for (const std::string& name : names) {
      WriteFile(out + "/" + name, old);
      ASSERT_EQ(::chmod((out + "/" + name).c_str(), made), 0);
    }
    ASSERT_EQ(::chmod((out + "/mode.jpg").c_str(), made ^ 0004), 0);
    acl_t acl = ::acl_from_text(listed.c_str());
    ASSERT_NE(acl, nullptr) << listed;
    const int set = ::acl_set_file((out + "/listed.jpg").c_str(), ACL_TYPE_ACCESS, acl);
    (void)::acl_free(acl);  // only freed
    if (set != 0) GTEST_SKIP() << "no access control lists here: " << std::strerror(errno);
    struct stat status {};
    ASSERT_EQ(::stat((out + "/listed.jpg").c_str(), &status), 0);
    ASSERT_EQ(status.st_mode & 07777, made);
    if (::setxattr((out + "/noted.jpg").c_str(), "user.note", "kept", 4, 0) != 0) {
      GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
    }
    Command command{.arguments = arguments,
                    .added = {"LD_PRELOAD=" TREVANIK_FAULT_SHIM, "TREVANIK_FAULT_CALL=chmod",
                              "TREVANIK_FAULT_FOLDER=" + out,
                              "TREVANIK_FAULT_ERRNO=" + std::to_string(fault.error),
                              "ASAN_OPTIONS=verify_asan_link_order=0"}};
    command.arguments.push_back(out);

    const Outcome outcome = RunChild(command);

    EXPECT_EQ(outcome.exitCode, 1);
    std::string failures;
    for (const std::string& name : names) {
      if (name != "same.jpg" || !fault.replacesSame) {
        failures += in + "/" + name + ": cannot write the target: " + fault.reason + "\n";
        EXPECT_EQ(ReadFile(out + "/" + name), old) << name;
      }
    }
    EXPECT_EQ(outcome.err, failures);
    if (fault.replacesSame) {
      EXPECT_EQ(testpictures::JpegSize(ReadFile(out + "/same.jpg")), (testpictures::Size{8, 8}));
      ASSERT_EQ(::stat((out + "/same.jpg").c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, made);
    }
    EXPECT_EQ(FolderNames(out), names);
  }
}

// A picture named on the command line and replaced once the run has begun, as an editor or a
// sync tool saves it, is a new file by then. It is still never written over: not by its own name
// (the target folder is its folder), nor through a link at the target's name that leads to it,
// nor by another picture of its name converted before it; neither when it was read before it was
// replaced (read ahead, just after the picture the run is held at), nor after.
TEST(CommandLineFailureTest, APictureReplacedDuringTheRunIsNotWrittenOver) {
  struct Case {
    const char* name;
    bool intoItsFolder;  // else into a folder of its own, with a link at the target name
    bool readAhead;      // the replaced picture just after the one the run is held at
    bool anotherFirst;   // a picture of the same name from another folder just before it
  };
  const std::vector<Case> cases = {{"its folder, read ahead", true, true, false},
                                   {"its folder, read later", true, false, false},
                                   {"a link to it, read ahead", false, true, false},
                                   {"a link to it, read later", false, false, false},
                                   {"another picture's target", true, true, true}};
  for (const Case& replaced : cases) {
    SCOPED_TRACE(replaced.name);
    const Folders folders;
    const std::string& in = folders.in;
    const std::string& out = folders.out;
    const std::string other = folders.dir / "other";
    ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
    // Failures that fill the pipe and hold the run, and the picture replaced meanwhile among
    // them: either just after the one the run waits with, or further on than it reads ahead.
    const std::string longName(200, 'x');
    const std::string picture = in + "/z.jpg";
    const Bytes made = testpictures::MakeJpeg(testpictures::Gradient(40, 30));
    WriteFile(picture, made);
    WriteFile(other + "/z.jpg", made);
    const std::size_t line = (in + "/b10" + longName + ".jpg: not a JPEG or BMP picture\n").size();
    const std::size_t heldAt = LinesBeforeTheRunIsHeld(line);  // the picture whose line waits
    std::vector<std::string> arguments = {"-W", "16", "-H", "12"};
    for (std::size_t i = 0; i < heldAt + 30; ++i) {
      if (replaced.readAhead && i == heldAt + 1) {
        if (replaced.anotherFirst) arguments.push_back(other + "/z.jpg");
        arguments.push_back(picture);
      }
      arguments.push_back(in + "/b" + std::to_string(10 + i) + longName + ".jpg");
      WriteFile(arguments.back(), {'n', 'o'});
    }
    if (!replaced.readAhead) arguments.push_back(picture);
    arguments.push_back(replaced.intoItsFolder ? in : out);
    if (!replaced.intoItsFolder) {
      ASSERT_EQ(::symlink(picture.c_str(), (out + "/z.jpg").c_str()), 0);
    }

    const HeldRun held = HoldRun({.arguments = arguments}, line);
    ASSERT_GT(held.child, 0);
    const Bytes saved = testpictures::MakeJpeg(testpictures::Gradient(50, 30));
    WriteFile(in + "/saved.tmp", saved);
    ASSERT_EQ(::rename((in + "/saved.tmp").c_str(), picture.c_str()), 0);
    const std::string err = ReadAll(held.err);
    (void)::close(held.err);

    EXPECT_EQ(Wait(held.child), 1);
    const std::string over = ": would write over a source: the target is a source of the run\n";
    EXPECT_NE(err.find(picture + over), std::string::npos);
    if (replaced.anotherFirst) {
      EXPECT_NE(err.find(other + "/z.jpg" + over), std::string::npos);
    }
    EXPECT_EQ(ReadFile(picture), saved);
  }
}

// Pictures of one name from two folders into one: the first is converted, the second would
// replace it and is refused, as cp refuses to overwrite a file it has just made.
TEST(CommandLineFailureTest, TwoPicturesOfOneNameDoNotReplaceEachOther) {
  const Folders folders;
  const TempDir& dir = folders.dir;
  ASSERT_EQ(::mkdir((dir / "in2").c_str(), 0755), 0);
  WriteFile(folders.in + "/a.jpg", testpictures::MakeJpeg(testpictures::Gradient(40, 30)));
  WriteFile(dir / "in2/a.jpg", testpictures::MakeJpeg(testpictures::Noise(40, 30, 3)));
  const Outcome alone = Trevanik({"-W", "8", "-H", "6", folders.in + "/a.jpg", dir / "alone.jpg"});
  ASSERT_EQ(alone.exitCode, 0) << alone.err;

  const Outcome outcome =
      Trevanik({"-W", "8", "-H", "6", folders.in + "/a.jpg", dir / "in2/a.jpg", folders.out});
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.err, dir / "in2/a.jpg" + ": would write over '" + folders.out +
                             "/a.jpg', made by this run from '" + folders.in + "/a.jpg'\n");
  EXPECT_EQ(ReadFile(folders.out + "/a.jpg"), ReadFile(dir / "alone.jpg"));
}

// What this run made is told by the file, not by its name: a target that is a link to another
// target of the run is refused as that picture, whichever name leads there.
TEST(CommandLineFailureTest, ALinkToAnotherTargetOfTheRunIsNotWrittenThrough) {
  const Folders folders;
  const std::string& in = folders.in;
  const std::string& out = folders.out;
  WriteFile(in + "/a.jpg", testpictures::MakeJpeg(testpictures::Gradient(40, 30)));
  WriteFile(in + "/b.jpg", testpictures::MakeJpeg(testpictures::Noise(40, 30, 3)));
  WriteFile(out + "/b.jpg", {'o', 'l', 'd'});
  ASSERT_EQ(::symlink("b.jpg", (out + "/a.jpg").c_str()), 0);
  const Outcome alone = Trevanik({"-W", "8", "-H", "6", in + "/a.jpg", folders.dir / "a.jpg"});
  ASSERT_EQ(alone.exitCode, 0) << alone.err;

  const Outcome outcome = Trevanik({"-W", "8", "-H", "6", in, out});
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.err, in + "/b.jpg: would write over '" + out +
                             "/b.jpg', made by this run from '" + in + "/a.jpg'\n");
  EXPECT_EQ(ReadFile(out + "/b.jpg"), ReadFile(folders.dir / "a.jpg"));
}

// A target with other hard links: the name given gets the new picture, a file of its own; the
// other names keep the old one, as after any program that saves a file anew.
TEST(CommandLineFailureTest, AHardLinkedTargetIsReplacedUnderTheNameGivenAlone) {
  const Folders folders;
  const std::string source = folders.in + "/a.jpg";
  WriteFile(source, testpictures::MakeJpeg(testpictures::Gradient(40, 30)));
  const Bytes old = {'o', 'l', 'd'};
  const std::string other = folders.dir / "other.jpg";
  WriteFile(other, old);
  ASSERT_EQ(::link(other.c_str(), (folders.out + "/a.jpg").c_str()), 0);

  const Outcome outcome = Trevanik({"-W", "8", "-H", "6", source, folders.out});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(testpictures::JpegSize(ReadFile(folders.out + "/a.jpg")), (testpictures::Size{8, 6}));
  EXPECT_EQ(ReadFile(other), old);
  struct stat status {};
  ASSERT_EQ(::stat(other.c_str(), &status), 0);
  EXPECT_EQ(status.st_nlink, 1u);
}

// A folder run lists the folder it holds: another folder put at the name just before the run
// takes hold of it is the one listed and read, never a listing of one and pictures of the other.
TEST(CommandLineFailureTest, TheFolderListedIsTheFolderHeld) {
  const Folders folders;
  const std::string& in = folders.in;
  const std::string swapped = folders.dir / "swapped";
  const std::string report = folders.dir / "report";
  ASSERT_EQ(::mkdir(swapped.c_str(), 0755), 0);
  const Bytes picture = testpictures::MakeJpeg(testpictures::Gradient(40, 30));
  for (const char* name : {"a.jpg", "b.jpg"}) WriteFile(in + "/" + name, picture);
  for (const char* name : {"c.jpg", "d.jpg"}) WriteFile(swapped + "/" + name, picture);

  const Command command{
      .arguments = {"-W", "8", "-H", "6", in, folders.out},
      .added = {"LD_PRELOAD=" TREVANIK_FAULT_SHIM, "TREVANIK_FAULT_CALL=hold",
                "TREVANIK_FAULT_SOURCE=" + in, "TREVANIK_FAULT_FOLDER=" + folders.out,
                "TREVANIK_FAULT_REPORT=" + report, "ASAN_OPTIONS=verify_asan_link_order=0"}};
  const int err = ::memfd_create("err", MFD_CLOEXEC);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t child = Start(command, null, err);
  ASSERT_GT(child, 0);
  const bool paused = testsupport::PollUntil([&] { return ::access(report.c_str(), F_OK) == 0; },
                                             std::chrono::seconds(60));
  EXPECT_TRUE(paused) << "the run never came to hold its folder";
  EXPECT_EQ(::rename(in.c_str(), (folders.dir / "listed").c_str()), 0);
  EXPECT_EQ(::rename(swapped.c_str(), in.c_str()), 0);
  EXPECT_EQ(::rmdir(report.c_str()), 0);
  EXPECT_EQ(Wait(child), 0) << ReadAll(err);
  EXPECT_EQ(FolderNames(folders.out), (std::vector<std::string>{"c.jpg", "d.jpg"}));
  (void)::close(err);
  (void)::close(null);
}

// The shell's ways with a run's output: a reader of standard error that goes away (`2>&1 | head`)
// loses the failure lines, not the run; a picture over the file size limit (`ulimit -f`) fails
// with its reason, and the pictures after it are still converted.
TEST(CommandLineFailureTest, AClosedPipeOrAFileSizeLimitFailsPicturesNotTheRun) {
  const Folders folders;
  const std::string& in = folders.in;
  const std::string& out = folders.out;
  const Bytes small = testpictures::MakeJpeg(testpictures::Gradient(40, 30));
  for (const char* name : {"a.jpg", "c.jpg", "e.jpg", "f.jpg", "g.jpg"}) {
    WriteFile(in + "/" + name, small);
  }
  for (const char* name : {"b.jpg", "d.jpg"}) WriteFile(in + "/" + name, {'n', 'o'});

  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  (void)::close(pipe[0]);  // nobody reads
  const pid_t child = Start({.arguments = {"-W", "8", "-H", "6", in, out}}, pipe[1], pipe[1]);
  (void)::close(pipe[1]);
  ASSERT_GT(child, 0);
  EXPECT_EQ(Wait(child), 1);
  EXPECT_EQ(FolderNames(out),
            (std::vector<std::string>{"a.jpg", "c.jpg", "e.jpg", "f.jpg", "g.jpg"}));

  // Noise takes far more room than the limit, a gradient far less, at the same size.
  const std::string big = folders.dir / "big.jpg";
  WriteFile(big, testpictures::MakeJpeg(testpictures::Noise(600, 400, 5)));
  ASSERT_EQ(::mkdir((folders.dir / "limited").c_str(), 0755), 0);
  const Outcome outcome = RunChild(
      {.arguments = {"-W", "600", "-H", "400", big, in + "/a.jpg", folders.dir / "limited"},
       .fileSizeLimit = 32 * 1024});
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.err, big + ": cannot write the target: File too large\n");
  EXPECT_EQ(FolderNames(folders.dir / "limited"), std::vector<std::string>{"a.jpg"});
}

// In a folder that anyone may write and that keeps each file to its owner (/tmp, say), the
// system follows no other user's link, which could lead to any file of the one who follows it;
// nor does the program, which follows a target's links itself. The folder owner's links and
// one's own are followed, and every link in a folder that is not both sticky and open to all.
TEST(CommandLineFailureTest, AnotherUsersLinkInASharedFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user's takes the superuser to make";
  struct LinkCase {
    const char* name;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t linkOwner;
    bool followed;
  };
  const uid_t nobody = testsupport::kNobody;
  const std::vector<LinkCase> cases = {
      {"another user's, shared", 01777, 0, nobody, false},
      {"one's own, shared", 01777, 0, 0, true},
      {"the folder owner's, shared", 01777, nobody, nobody, true},
      {"another user's, not sticky", 0777, 0, nobody, true},
      {"another user's, sticky but not open to all", 01775, 0, nobody, true},
  };
  const TempDir dir;
  const std::string source = dir / "a.jpg";
  WriteFile(source, testpictures::MakeJpeg(testpictures::Gradient(30, 20)));
  const Bytes old = {'o', 'l', 'd'};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const LinkCase& link = cases[i];
    SCOPED_TRACE(link.name);
    const std::string folder = dir / ("shared" + std::to_string(i));
    const std::string victim = dir / ("victim" + std::to_string(i) + ".jpg");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chown(folder.c_str(), link.folderOwner, link.folderOwner), 0);
    ASSERT_EQ(::chmod(folder.c_str(), link.folderMode), 0);
    WriteFile(victim, old);
    ASSERT_EQ(::symlink(victim.c_str(), (folder + "/a.jpg").c_str()), 0);
    ASSERT_EQ(::lchown((folder + "/a.jpg").c_str(), link.linkOwner, link.linkOwner), 0);

    const Outcome outcome = Trevanik({"-W", "8", "-H", "8", source, folder + "/a.jpg"});
    if (link.followed) {
      EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
      EXPECT_EQ(testpictures::JpegSize(ReadFile(victim)), (testpictures::Size{8, 8}));
    } else {
      EXPECT_EQ(outcome.exitCode, 1);
      EXPECT_EQ(outcome.err, source +
                                 ": cannot write the target: it is another user's link in a "
                                 "folder anyone may write\n");
      EXPECT_EQ(ReadFile(victim), old);
    }
  }
}

// ---- Stopping ---------------------------------------------------------------------------------

// Stopped by a signal in the middle of a folder run: the run ends after the picture in progress,
// with 128 + the signal's number; every target is either as it was or the complete picture the
// window writes, and no hidden file is left. The run is held at a known picture by its standard
// error, a pipe the test stops reading: a failure's line then waits for room in it.
TEST(CommandLineStopTest, ASignalStopsTheRunBetweenTwoPictures) {
  struct Stop {
    int signal;
    int status;
  };
  for (const Stop stop : {Stop{SIGINT, 130}, Stop{SIGTERM, 143}, Stop{SIGHUP, 129}}) {
    SCOPED_TRACE(stop.signal);
    TempDir dir;
    const std::string in = dir / "in";
    const std::string out = dir / "out";
    const std::string window = dir / "window";
    for (const std::string& folder : {in, out, window}) ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // Converted first, then failures that fill the pipe, then pictures never reached.
    std::vector<std::string> names;
    const Bytes picture = testpictures::MakeJpeg(testpictures::Gradient(40, 30));
    for (const char* name : {"a1.jpg", "a2.jpg", "a3.jpg"}) {
      WriteFile(in + "/" + name, picture);
      names.push_back(name);
    }
    const std::string longName(200, 'x');
    for (int i = 10; i < 40; ++i) {
      names.push_back("b" + std::to_string(i) + longName + ".jpg");
      WriteFile(in + "/" + names.back(), {'n', 'o'});
    }
    for (const char* name : {"c1.jpg", "c2.jpg", "c3.jpg", "c4.jpg"}) {
      WriteFile(in + "/" + name, picture);
      names.push_back(name);
    }
    const Bytes old = {'o', 'l', 'd'};
    for (const std::string& name : names) WriteFile(out + "/" + name, old);
    RunWindow(in, window, 16, 12);

    // Every line is as long as the first.
    const std::size_t line = (in + "/" + names[3] + ": not a JPEG or BMP picture\n").size();
    const HeldRun held = HoldRun({.arguments = {"-W", "16", "-H", "12", in, out}}, line);
    ASSERT_GT(held.child, 0);
    ASSERT_EQ(::kill(held.child, stop.signal), 0);
    const std::string err = ReadAll(held.err);
    (void)::close(held.err);
    EXPECT_EQ(Wait(held.child), stop.status);

    // The line it waited with, when the signal came after its picture had begun; no other.
    EXPECT_LE(err.size(), held.full + line);
    EXPECT_EQ(FolderNames(out), FolderNames(in));  // nothing hidden
    for (const std::string& name : names) {
      const Bytes written = ReadFile(out + "/" + name);
      if (name[0] == 'a') {
        EXPECT_EQ(written, ReadFile(window + "/" + name)) << name;
      } else {
        EXPECT_EQ(written, old) << name;
      }
    }
  }
}

// ---- Where it runs ----------------------------------------------------------------------------

// Over ssh or in a container there is no display, and nothing may be said about one.
TEST(CommandLineDisplayTest, RunsWithoutADisplayAndSaysNothingOnSuccess) {
  TempDir dir;
  WritePictures(dir.Path());
  const Outcome outcome =
      RunChild({.arguments = {"-W", "20", "-H", "10", dir / "a.jpg", dir / "small.jpg"},
                .unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(testpictures::JpegSize(ReadFile(dir / "small.jpg")), (testpictures::Size{20, 10}));
}

// Without a display the window cannot be shown: the program says so and ends as a run-time
// error does, with status 255, neither an abort nor a core file.
TEST(CommandLineDisplayTest, TheWindowWithoutADisplayEndsWithItsReason) {
  const TempDir dir;
  const Outcome outcome = RunChild({.unset = {"DISPLAY", "WAYLAND_DISPLAY"},
                                    .added = {"QT_QPA_PLATFORM=xcb"},
                                    .folder = dir.Path()});
  EXPECT_EQ(outcome.exitCode, 255);
  EXPECT_NE(outcome.err.find("trevanik: the window cannot be shown (Qt's reason is above: most "
                             "often, no display); to convert from a terminal, give --width and "
                             "--height (see trevanik --help)\n"),
            std::string::npos)
      << outcome.err;
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{});
}

// ---- Progress ---------------------------------------------------------------------------------

// What a terminal of `columns` shows of a run of the program in it.
std::string OnATerminal(std::vector<std::string> arguments, unsigned short columns) {
  std::vector<std::string> command{TREVANIK_PROGRAM};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = Pointers(command);
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  int terminal = -1;
  const pid_t child = ::forkpty(&terminal, nullptr, nullptr, &size);
  if (child == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  EXPECT_GT(child, 0);
  std::string shown;
  char buffer[4096];
  ssize_t got = 0;
  // The terminal's side reads EIO once the program and its output are gone.
  while ((got = ::read(terminal, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) shown.append(buffer, static_cast<std::size_t>(got));
  }
  (void)::close(terminal);
  EXPECT_EQ(Wait(child), 1);
  return shown;
}

// The drawn lines: what lies between two carriage returns or line ends.
std::vector<std::string> Pieces(const std::string& shown) {
  std::vector<std::string> pieces;
  std::string piece;
  for (const char c : shown) {
    if (c == '\r' || c == '\n') {
      if (!piece.empty()) pieces.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) pieces.push_back(piece);
  return pieces;
}

TEST(CommandLineProgressTest, ATerminalSeesOneLineRedrawnAndTheFailuresAboveIt) {
  const Folders folders;
  const std::string& in = folders.in;
  const std::string& out = folders.out;
  WritePictures(in);
  WriteFile(in + "/bad.jpg", {'n', 'o'});
  const std::string failure = in + "/bad.jpg: not a JPEG or BMP picture";

  const std::string shown = OnATerminal({"-W", "16", "-H", "12", in, out}, 200);
  // The failure has a line of its own, cleared of the progress line before it.
  EXPECT_NE(shown.find("\r" + failure + "\r\n"), std::string::npos) << shown;
  const std::vector<std::string> pieces = Pieces(shown);
  ASSERT_GE(pieces.size(), 3u) << shown;
  EXPECT_EQ(pieces.front(), "0/7 pictures, 0 converted, 0 failed");
  EXPECT_EQ(pieces.back().rfind("7/7 pictures, 6 converted, 1 failed, ", 0), 0u) << shown;
  EXPECT_TRUE(shown.ends_with("\r\n")) << shown;  // the last line stays

  // A narrow terminal gets lines that fit; --quiet gets the failures alone.
  for (const std::string& piece : Pieces(OnATerminal({"-W", "16", "-H", "12", in, out}, 30))) {
    if (piece != failure) {
      EXPECT_LE(piece.size(), 29u) << piece;
    }
  }
  EXPECT_EQ(OnATerminal({"-q", "-W", "16", "-H", "12", in, out}, 200), failure + "\r\n");
  // One picture has nothing to count.
  EXPECT_EQ(OnATerminal({"-W", "16", "-H", "12", in + "/bad.jpg", out}, 200), failure + "\r\n");
}

}  // namespace
