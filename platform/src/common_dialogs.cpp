// What the file dialogs of every window system share: the CommonDlg's filter and file name, and
// the seam through which tests answer the dialogs instead of a person.
#include <map>
#include <string>
#include <utility>

#include "dialog_seam.h"
#include "platform/dialogs.h"
#include "platform/text.h"

namespace platform {

namespace {

// A function-local static, so the map is built on first use. std::less<> lets find look up a
// ControlName without first building a std::string.
std::map<std::string, CommonDlgState, std::less<>>& CommonDialogs() {
  static std::map<std::string, CommonDlgState, std::less<>> dialogs;
  return dialogs;
}

// Set by SetDialogAnswers and read by InstalledAnswers. The pointer is stored as given, and
// nothing here deletes it.
const DialogAnswers* answersInstalled = nullptr;

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

// Trailing blanks are trimmed first so that a filter ending in "||  " still counts as terminated.
// Anything after the first "||" is ignored. For example, "Images|*.png; *.jpg|All|*.*" gives
// {Images: *.png, *.jpg} and {All: *.*}.
std::vector<FilterEntry> ParseFilter(std::string_view filter) {
  std::string text(filter);
  while (!text.empty() && IsBlank(text.back())) text.pop_back();
  // Appending the terminator guarantees that find("||") succeeds, so the list always has an end.
  if (!text.ends_with("||")) text += "||";
  std::string_view list = std::string_view(text).substr(0, text.find("||"));

  std::vector<FilterEntry> entries;
  while (!list.empty()) {
    const std::size_t nameEnd = list.find('|');
    // A name with no '|' after it ends the parse; that name is dropped.
    if (nameEnd == std::string_view::npos) break;
    const std::size_t patternsEnd = list.find('|', nameEnd + 1);
    FilterEntry entry{std::string(list.substr(0, nameEnd)), {}};
    std::string_view patterns =
        list.substr(nameEnd + 1, patternsEnd == std::string_view::npos ? std::string_view::npos
                                                                       : patternsEnd - nameEnd - 1);
    while (!patterns.empty()) {
      const std::size_t semicolon = patterns.find(';');
      const std::string_view pattern = TrimBlanks(patterns.substr(0, semicolon));
      if (!pattern.empty()) entry.patterns.emplace_back(pattern);
      patterns =
          semicolon == std::string_view::npos ? std::string_view{} : patterns.substr(semicolon + 1);
    }
    // An entry is kept only if at least one pattern survives trimming.
    if (!entry.patterns.empty()) entries.push_back(std::move(entry));
    list =
        patternsEnd == std::string_view::npos ? std::string_view{} : list.substr(patternsEnd + 1);
  }
  return entries;
}

std::string JoinedPatterns(const FilterEntry& entry, char separator) {
  std::string joined;
  for (std::size_t i = 0; i < entry.patterns.size(); ++i) {
    if (i > 0) joined += separator;
    joined += entry.patterns[i];
  }
  return joined;
}

// For example, {Images: *.png, *.jpg} and {All: *.*} become "Images (*.png *.jpg);;All (*.*)".
std::string SeamNameFilter(const std::vector<FilterEntry>& entries) {
  std::string joined;
  for (const FilterEntry& entry : entries) {
    if (!joined.empty()) joined += ";;";
    joined += entry.name + " (" + JoinedPatterns(entry, ' ') + ')';
  }
  return joined;
}

// Creates an empty state the first time a dialog is named, so a reference is always returned. The
// reference stays valid until ResetCommonDialogs clears the map.
CommonDlgState& StateOf(ControlName dialog) {
  auto& dialogs = CommonDialogs();
  auto found = dialogs.find(dialog);
  if (found == dialogs.end()) found = dialogs.emplace(std::string(dialog), CommonDlgState{}).first;
  return found->second;
}

const DialogAnswers* InstalledAnswers() { return answersInstalled; }

void SetDialogAnswers(const DialogAnswers* answers) { answersInstalled = answers; }

void ResetCommonDialogs() { CommonDialogs().clear(); }

void WriteFilter(ControlName dialog, std::string_view filter) {
  StateOf(dialog).filter = ParseFilter(filter);
}

// Unlike StateOf, this adds no entry: an unknown dialog reads as an empty string.
std::string ReadFileName(ControlName dialog) {
  const auto& dialogs = CommonDialogs();
  const auto found = dialogs.find(dialog);
  return found == dialogs.end() ? std::string() : found->second.fileName;
}

}  // namespace platform
