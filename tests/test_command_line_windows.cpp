// The command line on Windows, run as a child process as a user runs it from a console or a
// script: the console program (trevanik.com) beside the tests' folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/wide_text.h"
#include "support/pictures.h"
#include "support/temp_dir.h"

namespace {

using common::Narrow;
using common::Widen;
using testpictures::Bytes;
using testpictures::FolderNames;
using testpictures::ReadFile;
using testpictures::WriteFile;
using testsupport::TempDir;

constexpr char kTry[] = "Try 'trevanik --help' for more information.\n";

// ---- Running the program ----------------------------------------------------------------------

// The program, found from this test's own file: TREVANIK_PROGRAM is its path relative to the
// folder of the tests.
std::wstring ProgramPath() {
  std::wstring self(32768, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return self.substr(0, self.find_last_of(L"\\/") + 1) + Widen(TREVANIK_PROGRAM);
}

// One argument as the C library's start-up splits a command line: in quotes when it holds a
// space or a quote or is empty, a quote escaped with a backslash, and the backslashes before a
// quote, or before the closing one, doubled.
std::wstring Quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted += L'"';
}

struct Outcome {
  DWORD exitCode = ~DWORD{0};
  std::string out;
  std::string err;
};

// A file of the test's folder for the child's output, inherited by it.
HANDLE OutputFile(const std::string& path) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  return ::CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                       &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

Outcome RunProgram(const std::wstring& program, const std::vector<std::string>& arguments,
                   const TempDir& dir) {
  std::wstring line = Quoted(program);
  for (const std::string& argument : arguments) line += L" " + Quoted(Widen(argument));
  const std::string outPath = dir / "stdout.txt";
  const std::string errPath = dir / "stderr.txt";
  const HANDLE out = OutputFile(outPath);
  const HANDLE err = OutputFile(errPath);
  EXPECT_NE(out, INVALID_HANDLE_VALUE) << ::GetLastError();
  EXPECT_NE(err, INVALID_HANDLE_VALUE) << ::GetLastError();
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const HANDLE in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherited, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  Outcome outcome;
  const std::wstring folder = Widen(dir.Path());
  if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                       folder.c_str(), &startup, &process)) {
    (void)::WaitForSingleObject(process.hProcess, INFINITE);
    (void)::GetExitCodeProcess(process.hProcess, &outcome.exitCode);
    (void)::CloseHandle(process.hThread);
    (void)::CloseHandle(process.hProcess);
  } else {
    ADD_FAILURE() << "cannot start the program: error " << ::GetLastError();
  }
  for (const HANDLE handle : {in, out, err}) (void)::CloseHandle(handle);
  const Bytes outBytes = ReadFile(outPath);
  const Bytes errBytes = ReadFile(errPath);
  outcome.out.assign(outBytes.begin(), outBytes.end());
  outcome.err.assign(errBytes.begin(), errBytes.end());
  EXPECT_TRUE(::DeleteFileW(Widen(outPath).c_str())) << ::GetLastError();
  EXPECT_TRUE(::DeleteFileW(Widen(errPath).c_str())) << ::GetLastError();
  return outcome;
}

Outcome Trevanik(const std::vector<std::string>& arguments, const TempDir& dir) {
  return RunProgram(ProgramPath(), arguments, dir);
}

void MakeFolder(const std::string& path) {
  ASSERT_TRUE(::CreateDirectoryW(Widen(path).c_str(), nullptr)) << path;
}

// ---- Usage --------------------------------------------------------------------------------------

TEST(CommandLineUsageTest, BadArgumentsAreUsageErrorsWithStatusTwo) {
  const std::string range = "a whole number from 1 to 32627";
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"-W", "0", "-H", "5", "a", "b"}, "invalid width '0': " + range + " is needed"},
      {{"-W", "5", "--height=32628", "a", "b"}, "invalid height '32628': " + range + " is needed"},
      {{"-H", "5", "a", "b"}, "the width is missing: give -W WIDTH, " + range},
      {{"-W", "5", "-H", "5", "a"}, "missing TARGET after 'a'"},
      {{"--frobnicate"}, "unrecognized option '--frobnicate'"},
      {{"-W", "5", "-H", "5", "-holiday.jpg", "b"},
       "invalid option -- 'o' in '-holiday.jpg' (a file of that name is given as "
       "'./-holiday.jpg', or after '--')"},
  };
  const TempDir dir;
  for (const auto& usage : cases) {
    SCOPED_TRACE(usage.arguments.front());
    const Outcome outcome = Trevanik(usage.arguments, dir);
    EXPECT_EQ(outcome.exitCode, 2u);
    EXPECT_EQ(outcome.err, "trevanik: " + usage.message + "\n" + kTry);
    EXPECT_EQ(outcome.out, "");
  }
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{});
}

TEST(CommandLineUsageTest, HelpAndVersionGoToStandardOutput) {
  const TempDir dir;
  Outcome outcome = Trevanik({"--help"}, dir);
  EXPECT_EQ(outcome.exitCode, 0u);
  EXPECT_TRUE(outcome.out.starts_with("Usage: trevanik -W WIDTH -H HEIGHT")) << outcome.out;
  EXPECT_EQ(outcome.err, "");
  outcome = Trevanik({"-V"}, dir);
  EXPECT_EQ(outcome.exitCode, 0u);
  EXPECT_TRUE(outcome.out.starts_with("trevanik " TREVANIK_VERSION "\n")) << outcome.out;
}

// Without options the console program hands its arguments to the window's program beside it;
// where that cannot start, it says so and ends with status 2, not 0.
TEST(CommandLineUsageTest, WithoutOptionsAWindowProgramThatCannotStartIsAnError) {
  const TempDir dir;
  const std::string alone = dir / "trevanik.com";
  ASSERT_TRUE(::CopyFileW(ProgramPath().c_str(), Widen(alone).c_str(), TRUE)) << ::GetLastError();
  const Outcome outcome = RunProgram(Widen(alone), {"picture.jpg"}, dir);
  EXPECT_EQ(outcome.exitCode, 2u);
  EXPECT_TRUE(outcome.err.starts_with("trevanik: cannot start the window (")) << outcome.err;
  EXPECT_EQ(outcome.out, "");
}

// ---- Runs ---------------------------------------------------------------------------------------

// A folder run writes every picture at the size asked for, the same bytes as each picture given
// alone, and names the file that is no picture with its reason.
TEST(CommandLineRunTest, AFolderRunWritesWhatPicturesGivenAloneWrite) {
  const TempDir dir;
  const std::string in = dir / "in";
  const std::string all = dir / "all";
  const std::string alone = dir / "alone";
  for (const std::string& folder : {in, all, alone}) MakeFolder(folder);
  WriteFile(in + "\\a.jpg", testpictures::MakeJpeg(testpictures::Gradient(64, 48)));
  WriteFile(in + "\\B.BMP", testpictures::MakeBmp24(testpictures::Noise(31, 17, 7)));
  WriteFile(in + "\\c.jpeg", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'});
  WriteFile(in + "\\notes.txt", {'x'});

  const Outcome outcome = Trevanik({"-W", "23", "-H", "19", "in", "all"}, dir);
  EXPECT_EQ(outcome.exitCode, 1u);
  EXPECT_EQ(outcome.err, "in\\c.jpeg: not a JPEG or BMP picture\n");
  EXPECT_EQ(FolderNames(all), (std::vector<std::string>{"B.BMP", "a.jpg"}));
  for (const std::string name : {"a.jpg", "B.BMP"}) {
    SCOPED_TRACE(name);
    const Bytes written = ReadFile(all + "\\" + name);
    EXPECT_EQ(testpictures::JpegSize(written), (testpictures::Size{23, 19}));
    const Outcome one = Trevanik({"-q", "-W", "23", "-H", "19", in + "\\" + name, alone}, dir);
    EXPECT_EQ(one.exitCode, 0u) << one.err;
    EXPECT_EQ(ReadFile(alone + "\\" + name), written);
  }
}

// Names in any script come through the command line as the system holds them, and are named so
// in the reasons.
TEST(CommandLineRunTest, NamesInAnyScriptAreTakenAndNamed) {
  const TempDir dir;
  const std::string in = dir / "照片 Ωmega";
  const std::string out = dir / "小图";
  MakeFolder(in);
  MakeFolder(out);
  WriteFile(in + "\\夏天.jpg", testpictures::MakeJpeg(testpictures::Gradient(40, 30)));
  WriteFile(in + "\\坏.bmp", {'B', 'M', 1, 2, 3});
  const Outcome outcome = Trevanik({"-W", "8", "-H", "6", in, out}, dir);
  EXPECT_EQ(outcome.exitCode, 1u);
  EXPECT_NE(outcome.err.find("\\坏.bmp: damaged BMP"), std::string::npos) << outcome.err;
  EXPECT_EQ(FolderNames(out), std::vector<std::string>{"夏天.jpg"});
  EXPECT_EQ(testpictures::JpegSize(ReadFile(out + "\\夏天.jpg")), (testpictures::Size{8, 6}));
}

// A source is read with others allowed to read it but not to write it: one held open for writing
// by another program fails with its reason, and is never written.
TEST(CommandLineRunTest, ASourceThatAnotherProgramWritesFailsAndStaysAsItIs) {
  const TempDir dir;
  const Bytes picture = testpictures::MakeJpeg(testpictures::Gradient(40, 30));
  WriteFile(dir / "busy.jpg", picture);
  const HANDLE writer =
      ::CreateFileW(Widen(dir / "busy.jpg").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  Outcome outcome = Trevanik({"-W", "8", "-H", "6", "busy.jpg", "out.jpg"}, dir);
  (void)::CloseHandle(writer);
  EXPECT_EQ(outcome.exitCode, 1u);
  EXPECT_TRUE(outcome.err.starts_with("busy.jpg: cannot read")) << outcome.err;
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"busy.jpg"});
  EXPECT_EQ(ReadFile(dir / "busy.jpg"), picture);

  // Once the other program is done, it converts.
  outcome = Trevanik({"-W", "8", "-H", "6", "busy.jpg", "out.jpg"}, dir);
  EXPECT_EQ(outcome.exitCode, 0u) << outcome.err;
}

// A read-only target is not replaced, and a target named like its own source is refused: nothing
// is lost, and the reason is given.
TEST(CommandLineRunTest, ARunNeverWritesASourceOrAReadOnlyFile) {
  const TempDir dir;
  const Bytes picture = testpictures::MakeJpeg(testpictures::Gradient(40, 30));
  const Bytes kept = testpictures::MakeJpeg(testpictures::Gradient(10, 10));
  WriteFile(dir / "a.jpg", picture);
  WriteFile(dir / "locked.jpg", kept);
  ASSERT_TRUE(::SetFileAttributesW(Widen(dir / "locked.jpg").c_str(), FILE_ATTRIBUTE_READONLY));
  Outcome outcome = Trevanik({"-W", "8", "-H", "6", "a.jpg", "locked.jpg"}, dir);
  EXPECT_EQ(outcome.exitCode, 1u);
  EXPECT_TRUE(outcome.err.starts_with("a.jpg: cannot write the target")) << outcome.err;
  EXPECT_EQ(ReadFile(dir / "locked.jpg"), kept);
  (void)::SetFileAttributesW(Widen(dir / "locked.jpg").c_str(), FILE_ATTRIBUTE_NORMAL);

  outcome = Trevanik({"-W", "8", "-H", "6", "a.jpg", "A.JPG"}, dir);
  EXPECT_NE(outcome.exitCode, 0u);
  EXPECT_NE(outcome.err.find("would write over a source"), std::string::npos) << outcome.err;
  EXPECT_EQ(ReadFile(dir / "a.jpg"), picture);
  EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"a.jpg", "locked.jpg"}));
}

}  // namespace
