#include "cli/command_line.h"

#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/progress.h"
#include "console.h"
#include "engine/convert_image.h"
#include "files/file_status.h"
#include "files/folder.h"
#include "files/listing.h"
#include "files/path.h"
#include "files/replace.h"
#include "imaging/conversion.h"
#include "imaging/raster.h"
#include "imaging/run_scope.h"
#include "platform/runtime.h"

namespace cli {

namespace {

constexpr std::string_view kHelp =
    R"(Usage: trevanik -W WIDTH -H HEIGHT [-q] SOURCE TARGET
  or:  trevanik -W WIDTH -H HEIGHT [-q] PICTURE... FOLDER
  or:  trevanik [PICTURE | FOLDER]
Stretch pictures to exactly WIDTH x HEIGHT pixels, ignoring their aspect ratio,
and write each one as a JPEG file of quality 75, whatever the name it is given.

SOURCE a folder and TARGET another existing folder: every *.jpg, *.jpeg and
*.bmp file of SOURCE (in any letter case, not in subfolders) is written into
TARGET under its own name. SOURCE a picture: TARGET is the file to write, or an
existing folder to write it into under its own name. Several PICTUREs go into
an existing FOLDER, each under its own name. Pictures are told by their
content: JPEG, and uncompressed BMP of 1, 4, 8, 24 or 32 bits.

  -W, --width=WIDTH    the width of every output in pixels, 1 to 32627
  -H, --height=HEIGHT  the height of every output in pixels, 1 to 32627
  -q, --quiet          no progress line on the terminal
  -h, --help           display this help and exit
  -V, --version        output version information and exit

No source is ever written over, and a target is only ever replaced by a
complete file. A picture that fails is named on standard error with the
reason, and the run goes on. Without options the window opens, with the
PICTURE or FOLDER given, if any.

A name that starts with '-' is given as ./-name, or after '--', which ends
the options.

Exit status:
  0  every picture was converted
  1  some pictures failed
  2  a usage error, or a run that could not start
  129, 130, 143  stopped by a closed terminal (SIGHUP), Ctrl-C (SIGINT) or
       SIGTERM, after the picture in progress

Examples:
  trevanik -W 640 -H 480 ~/Pictures/trip ~/Pictures/trip-small
  trevanik --width=1920 --height=1080 ./*.jpg small/

See trevanik(1) for more.
)";

constexpr std::string_view kVersion = "trevanik " TREVANIK_VERSION R"(
Copyright (C) 2026 The Trevanik developers.
License MIT: <https://opensource.org/licenses/MIT>.
This is free software: you are free to change and redistribute it.
There is NO WARRANTY, to the extent permitted by law.
)";

constexpr int kConverted = 0;
constexpr int kSomeFailed = 1;
constexpr int kCannotStart = 2;

// ---- Options ----------------------------------------------------------------------------------

struct Options {
  int width = 0;  // 0 until given
  int height = 0;
  bool quiet = false;
  std::vector<std::string> operands;
};

enum class Request { Run, Help, Version };

struct Parsed {
  Request request = Request::Run;
  Options options;
};

// A usage error: the message, without the program's name.
using UsageError = std::string;

std::optional<int> ParseSize(std::string_view text) {
  if (text.empty() || text.size() > 9 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int value = 0;
  (void)std::from_chars(text.data(), text.data() + text.size(), value);  // nine digits fit
  if (value < 1 || value > imaging::kRasterSideLimit) return std::nullopt;
  return value;
}

std::string SizeRange() {
  return "a whole number from 1 to " + std::to_string(imaging::kRasterSideLimit);
}

// "the width is missing: give -W WIDTH, a whole number from 1 to 32627".
UsageError SizeMissing(std::string_view side, std::string_view option) {
  return "the " + std::string(side) + " is missing: give " + std::string(option) + ", " +
         SizeRange();
}

constexpr option kLongOptions[] = {
    {"width", required_argument, nullptr, 'W'}, {"height", required_argument, nullptr, 'H'},
    {"quiet", no_argument, nullptr, 'q'},       {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},     {nullptr, 0, nullptr, 0},
};

// GNU's words for an option getopt_long refused; `given` is the argument that held it. A group of
// short options with one that is not known may well be a file's name, which gets a hint.
UsageError RefusedOption(std::string_view given, int shortOption, bool missingArgument) {
  if (!given.starts_with("--")) {
    const std::string name(1, static_cast<char>(shortOption));
    if (missingArgument) return "option requires an argument -- '" + name + "'";
    std::string refused = "invalid option -- '" + name + "'";
    if (given.size() > 2) {
      refused += " in '" + std::string(given) + "' (a file of that name is given as './" +
                 std::string(given) + "', or after '--')";
    }
    return refused;
  }
  const std::string_view name = given.substr(0, given.find('='));
  if (missingArgument) return "option '" + std::string(name) + "' requires an argument";
  if (shortOption != 0) return "option '" + std::string(name) + "' doesn't allow an argument";
  int matches = 0;
  for (const option& known : kLongOptions) {
    if (known.name != nullptr && std::string_view(known.name).starts_with(name.substr(2)))
      ++matches;
  }
  if (matches > 1) return "option '" + std::string(name) + "' is ambiguous";
  return "unrecognized option '" + std::string(given) + "'";
}

// Options as getopt_long takes them: anywhere among the operands, short ones grouped, "--" ending
// them.
std::expected<Parsed, UsageError> ParseArguments(int argc, char** argv) {
  Parsed parsed;
  Options& options = parsed.options;
  // Before "--", a lone "-" would stand for standard input, which is not read; after it, it is
  // a file's name. getopt_long moves the arguments about, so they are told apart before.
  std::set<const char*> standardInput;
  for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
    if (std::string_view(argv[i]) == "-") standardInput.insert(argv[i]);
  }
  std::optional<Request> asked;  // the first of --help and --version
  opterr = 0;                    // the messages are the program's own
  optind = 0;                    // a fresh scan
  for (;;) {
    const int previous = optind == 0 ? 1 : optind;
    int longIndex = -1;
    const int found = ::getopt_long(argc, argv, ":W:H:qhV", kLongOptions, &longIndex);
    if (found == -1) break;
    switch (found) {
      case 'W':
      case 'H': {
        const std::optional<int> size = ParseSize(optarg);
        const char* which = found == 'W' ? "width" : "height";
        if (!size) {
          return std::unexpected("invalid " + std::string(which) + " '" + optarg +
                                 "': " + SizeRange() + " is needed");
        }
        (found == 'W' ? options.width : options.height) = *size;
        break;
      }
      case 'q': options.quiet = true; break;
      case 'h':
      case 'V': {
        // Asked for alone (-h, --help), it is answered at once, reading no further, as GNU
        // programs do. In a group of short options it is answered only once every argument has
        // been read and found good: "-holiday.jpg" is a file's name, refused at its 'o', never
        // taken for -h.
        const Request request = found == 'h' ? Request::Help : Request::Version;
        const char alone[] = {'-', static_cast<char>(found), '\0'};
        if (longIndex >= 0 || std::string_view(argv[optind - 1]) == alone) {
          parsed.request = request;
          return parsed;
        }
        asked = asked.value_or(request);
        break;
      }
      default: {
        // The argument that held the option: the one before optind, or the current one while
        // getopt is still inside a group of short options.
        const int at = std::min(std::max(previous, optind - 1), argc - 1);
        return std::unexpected(RefusedOption(argv[at], optopt, found == ':'));
      }
    }
  }
  for (int i = optind; i < argc; ++i) {
    if (standardInput.contains(argv[i])) {
      return std::unexpected(std::string(
          "'-' is not a picture or a folder: pictures are not read from standard input"));
    }
    options.operands.emplace_back(argv[i]);
  }
  if (asked) {
    parsed.request = *asked;
    return parsed;
  }
  if (options.width == 0) return std::unexpected(SizeMissing("width", "-W WIDTH"));
  if (options.height == 0) return std::unexpected(SizeMissing("height", "-H HEIGHT"));
  if (options.operands.empty()) return std::unexpected(std::string("missing SOURCE and TARGET"));
  if (options.operands.size() == 1) {
    return std::unexpected("missing TARGET after '" + options.operands.front() + "'");
  }
  return parsed;
}

// ---- Stopping -----------------------------------------------------------------------------------

std::atomic<int> gStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void AskToStop(int signal) {
  int none = 0;
  (void)gStopSignal.compare_exchange_strong(none, signal);  // the first signal names the stop
}

#ifdef _WIN32
// The number an interrupted run's exit status is 128 more than: Ctrl-C and a closed terminal as
// on Linux (130, 129), Ctrl-Break as the C library numbers it (149).
constexpr int kClosed = 1;
constexpr int kCtrlC = SIGINT;
constexpr int kCtrlBreak = SIGBREAK;

// Set once the run has ended, for a console that closes to wait for.
HANDLE gRunEnded = nullptr;

BOOL WINAPI AskToStopOnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT: AskToStop(kCtrlC); return TRUE;
    case CTRL_BREAK_EVENT: AskToStop(kCtrlBreak); return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process once this returns, and at the latest after 5 s: the picture
      // in progress is waited for that long, so that its target is written whole or not at all.
      AskToStop(kClosed);
      if (gRunEnded != nullptr) (void)::WaitForSingleObject(gRunEnded, 4500);
      return TRUE;
    default: return FALSE;
  }
}

// Ctrl-C, Ctrl-Break and a console closed stop the run after the picture in progress: nothing is
// left half written, and no hidden file stays behind.
void StopOnSignals() {
  gRunEnded = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  (void)::SetConsoleCtrlHandler(AskToStopOnConsoleEvent, TRUE);
}

void NoteRunEnded() {
  if (gRunEnded != nullptr) (void)::SetEvent(gRunEnded);
}
#else
void NoteRunEnded() {}

// Ctrl-C, SIGTERM and a closed terminal stop the run after the picture in progress: nothing is
// left half written, and no hidden file stays behind. A reader of the failure lines that goes
// away (`| head`) ends those lines, not the run: their writes fail, and the run goes on.
void StopOnSignals() {
  struct sigaction action {};
  action.sa_handler = AskToStop;
  action.sa_flags = SA_RESTART;
  (void)::sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    (void)::sigaction(signal, &action, nullptr);  // cannot fail for these signals
  }
  (void)::signal(SIGPIPE, SIG_IGN);
}
#endif

// ---- Paths --------------------------------------------------------------------------------------

enum class Entry { Missing, Folder, Other };

Entry EntryAt(const std::string& path) {
  const common::Result<files::FileStatus> status = files::StatusOf(files::PathAt::AsItStands(path));
  if (!status)
    return status.error().Kind() == common::Failure::NotFound ? Entry::Missing : Entry::Other;
  return status->kind == files::EntryKind::Folder ? Entry::Folder : Entry::Other;
}

// The folder as given, without the separators at its end but for the root's own.
std::string WithoutTrailingSeparators(std::string folder) {
  while (folder.size() > 1 && folder.back() == files::kPathSeparator.front()) folder.pop_back();
  return folder;
}

std::string Join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != files::kPathSeparator.front()) {
    path += files::kPathSeparator;
  }
  return path += name;
}

std::string_view BareName(std::string_view path) {
  const std::size_t separator = path.rfind(files::kPathSeparator);
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// A path as printed on its line: control characters would break the line or move the cursor.
std::string Printable(std::string_view path) {
  std::string shown(path);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return shown;
}

void Complain(std::string_view message) {
  WriteStandardError("trevanik: " + std::string(message) + "\n");
}

// ---- The run ------------------------------------------------------------------------------------

struct Job {
  std::string source;
  std::string target;
};

// What a run converts, and what it must never write over: the files listed in the folder held
// for a folder, the pictures named for the others.
struct Plan {
  std::vector<Job> jobs;     // for a folder, listed once the run holds it
  std::string sourceFolder;  // empty unless a folder is converted
  std::string targetFolder;  // empty unless the pictures go into a folder
  bool single = true;        // one picture named, where a progress line says nothing
};

// Tells the run from the operands, or why it cannot start.
std::expected<Plan, std::string> PlanRun(const std::vector<std::string>& operands) {
  Plan plan;
  const std::string& target = operands.back();
  const std::vector<std::string> sources(operands.begin(), operands.end() - 1);
  if (target.empty()) return std::unexpected("the TARGET is empty: name a file or a folder");
  const Entry targetEntry = EntryAt(target);
  if (sources.size() == 1 && EntryAt(sources.front()) == Entry::Folder) {
    const std::string folder = WithoutTrailingSeparators(sources.front());
    if (targetEntry == Entry::Missing) {
      return std::unexpected("the target folder '" + target + "' does not exist");
    }
    if (targetEntry != Entry::Folder) return std::unexpected("'" + target + "' is not a folder");
    // Two spellings of one folder would write the resized copies over the sources.
    if (folder == WithoutTrailingSeparators(target) ||
        files::SameExistingFolder(sources.front(), target)) {
      return std::unexpected("'" + sources.front() + "' and '" + target +
                             "' are the same folder: the target must be another one");
    }
    plan.sourceFolder = folder;
    plan.targetFolder = WithoutTrailingSeparators(target);
    plan.single = false;
    return plan;
  }
  if (sources.size() == 1 && targetEntry == Entry::Folder &&
      EntryAt(sources.front()) == Entry::Missing) {
    return std::unexpected("'" + sources.front() + "': no such picture or folder");
  }
  if (sources.size() > 1 && targetEntry != Entry::Folder) {
    return std::unexpected(targetEntry == Entry::Missing
                               ? "the target folder '" + target + "' does not exist"
                               : "'" + target +
                                     "' is not a folder, so it cannot take several pictures");
  }
  if (targetEntry == Entry::Folder) plan.targetFolder = WithoutTrailingSeparators(target);
  for (const std::string& source : sources) {
    plan.jobs.push_back({source, targetEntry == Entry::Folder
                                     ? Join(plan.targetFolder, BareName(source))
                                     : target});
  }
  plan.single = sources.size() == 1;
  return plan;
}

// The file at a path now, through any links: what a picture converted became.
std::optional<files::FileId> FileAt(const std::string& path) {
  const common::Result<files::FileStatus> status = files::StatusOf(files::PathAt::AsItStands(path));
  if (!status || status->kind != files::EntryKind::RegularFile) return std::nullopt;
  return status->identity.id;
}

// The pictures a run has converted, each by the target named and by the file it became: the
// source it came from.
struct Made {
  std::map<std::string, std::string> byName;
  std::map<files::FileId, std::string> byFile;

  void Note(const Job& job) {
    byName.emplace(job.target, job.source);
    if (const std::optional<files::FileId> written = FileAt(job.target)) {
      byFile.emplace(*written, job.source);
    }
  }
};

// Why a picture is not converted before it is even read, or "": its target is a file this run
// made from another source, by the same name (`trevanik -W 8 -H 8 a/x.jpg b/x.jpg out`) or
// through a link to it, which would otherwise be replaced without a word, as cp will not. The
// name is looked at as well as the file: FAT and exFAT give a file a new inode number each time
// the system reads it anew.
std::string RefusalOf(const Job& job, const Made& made) {
  const std::string* earlier = nullptr;
  if (const auto named = made.byName.find(job.target); named != made.byName.end()) {
    earlier = &named->second;
  } else if (const std::optional<files::FileId> there = FileAt(job.target)) {
    if (const auto file = made.byFile.find(*there); file != made.byFile.end()) {
      earlier = &file->second;
    }
  }
  if (earlier == nullptr) return {};
  return "would write over '" + Printable(job.target) + "', made by this run from '" +
         Printable(*earlier) + "'";
}

int Run(const Options& options) {
  std::expected<Plan, std::string> planned = PlanRun(options.operands);
  if (!planned) {
    Complain(planned.error());
    return kCannotStart;
  }
  Plan& plan = *planned;
  // The run holds its folders from here to its end: a folder run reads the pictures it listed
  // from the folder it listed, and the target folder named is the one written into, whatever is
  // renamed or swapped meanwhile. Whatever the targets turn out to be, links or other spellings,
  // no source is written over. When the run ends, whatever is still read ahead is let go, and
  // the folders written into are rid of what killed runs left there.
  imaging::RunScope run;
  if (!plan.sourceFolder.empty()) {
    if (const common::Result<void> held = run.Files().HoldSourceFolder(plan.sourceFolder); !held) {
      Complain("cannot open the folder '" + plan.sourceFolder + "': " + held.error().Describe());
      return kCannotStart;
    }
    // The folder held is the folder listed, whatever is put at its name meanwhile. One that
    // cannot be read would pass for an empty one.
    const common::Result<std::vector<std::string>> names =
        files::ListPictures(*run.Files().SourceFolder());
    if (!names) {
      Complain("cannot read the folder '" + options.operands.front() +
               "': " + names.error().Detail());
      return kCannotStart;
    }
    for (const std::string& name : *names) {
      plan.jobs.push_back({Join(plan.sourceFolder, name), Join(plan.targetFolder, name)});
    }
  }
  if (!plan.targetFolder.empty()) {
    if (const common::Result<void> held = run.Files().HoldTargetFolder(plan.targetFolder); !held) {
      Complain("cannot write into '" + plan.targetFolder + "': " + held.error().Describe());
      return kCannotStart;
    }
  }
  std::vector<std::string> sourcePaths;
  for (const Job& job : plan.jobs) sourcePaths.push_back(job.source);
  run.Files().ProtectSources(sourcePaths);
  run.Files().ProtectEveryFileRead();  // a source replaced since the start is another file
  if (plan.jobs.empty()) {
    Complain("'" + options.operands.front() + "' holds no *.jpg, *.jpeg or *.bmp files");
  }

  const imaging::DrawnSize size{options.width, options.height};
  const auto total = static_cast<int>(plan.jobs.size());
  ProgressFigures figures{.total = total};
  const auto started = std::chrono::steady_clock::now();
  const auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  ProgressLine progress(!plan.single && !options.quiet && StandardErrorIsTerminal());
  progress.Update(figures);
  Made made;
  for (std::size_t current = 0; current < plan.jobs.size() && gStopSignal.load() == 0; ++current) {
    const Job& job = plan.jobs[current];
    // The next pictures are read, decoded, stretched and encoded on the other cores while this
    // one is written.
    run.ReadAheadFrom(std::span<const std::string>(sourcePaths).subspan(current), size,
                      engine::kOutputJpeg);
    std::string reason = RefusalOf(job, made);
    if (reason.empty()) {
      const common::Result<void> converted =
          imaging::ConvertPicture(run, job.source, size, job.target, engine::kOutputJpeg);
      if (converted) {
        made.Note(job);
      } else {
        reason = converted.error().Describe();
      }
    }
    ++figures.done;
    ++(reason.empty() ? figures.converted : figures.failed);
    figures.seconds = seconds();
    if (!reason.empty()) progress.Print(Printable(job.source) + ": " + reason);
    progress.Update(figures);
  }
  progress.Finish(figures);
  NoteRunEnded();
  if (const int signal = gStopSignal.load(); signal != 0) return 128 + signal;
  return figures.failed > 0 ? kSomeFailed : kConverted;
}

}  // namespace

bool IsCommandLine(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') return true;
  }
  return false;
}

int RunCommandLine(int argc, char** argv) {
#ifdef _WIN32
  PrepareStandardStreams();
#endif
  const std::expected<Parsed, UsageError> parsed = ParseArguments(argc, argv);
  if (!parsed) {
    Complain(parsed.error());
    std::fputs("Try 'trevanik --help' for more information.\n", stderr);
    return kCannotStart;
  }
  if (parsed->request != Request::Run) {
    std::fputs((parsed->request == Request::Help ? kHelp : kVersion).data(), stdout);
    // Output that did not arrive (a full disk, a closed pipe) must not pass for done.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
      Complain(std::string("write error: ") + std::strerror(errno));
      return kCannotStart;
    }
    return kConverted;
  }
  StopOnSignals();
  platform::UsePictureHeap();
  return Run(parsed->options);
}

}  // namespace cli
