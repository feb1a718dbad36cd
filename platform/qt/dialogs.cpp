// The folder browser and the CommonDlg's file-open dialog, both Qt's own widget dialogs, and the
// seam through which tests answer them instead.

#include "platform/dialogs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLocale>
#include <QMimeDatabase>
#include <QScrollBar>
#include <QSplitter>
#include <QStringList>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dialog_seam.h"
#include "platform/text.h"
#include "qt_text.h"

namespace platform {

namespace {

// Paths use the file system's encoding, as QFile does. A name it cannot spell does not survive
// the trip; the existence checks after each dialog then refuse it rather than return another path.
QString PathToQString(const std::string& path) { return QFile::decodeName(path.c_str()); }
std::string PathFromQString(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The widest text a column of the dialog's list is likely to show, besides its heading.
QString WidestSample(int column, const QFontMetrics& metrics) {
  const QLocale locale = QLocale::system();
  QStringList samples;
  switch (column) {
    case 1:  // size
      samples << locale.formattedDataSize(qint64{1023} * 1024 * 1024 - 1);
      break;
    case 2: {  // type: a folder, or the kind of file
      samples << QCoreApplication::translate("QAbstractFileIconProvider", "Folder");
      const QMimeDatabase types;
      for (const char* name :
           {"image/jpeg", "image/bmp", "image/png", "text/plain", "application/octet-stream"}) {
        samples << types.mimeTypeForName(QLatin1String(name)).comment();
      }
      break;
    }
    case 3:  // date modified
      samples << locale.toString(QDateTime(QDate(2000, 12, 28), QTime(23, 58, 58)),
                                 QLocale::ShortFormat);
      break;
    default: break;
  }
  QString widest;
  for (const QString& sample : samples) {
    if (metrics.horizontalAdvance(sample) > metrics.horizontalAdvance(widest)) widest = sample;
  }
  return widest;
}

constexpr int kPlacesWidthLimit = 220;

// Widens a file dialog, just before it shows, once its layout has run: by what its list lacks
// for `listWidth`, and by what the places beside the list (the computer, the home folder) lack
// for their names, up to a limit.
class WidenWhenShown : public QObject {
 public:
  WidenWhenShown(QTreeView* list, int listWidth) : list_(list), listWidth_(listWidth) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show) return false;
    auto* dialog = static_cast<QWidget*>(watched);
    int missing = std::max(0, listWidth_ - list_->width());
    auto* places = dialog->findChild<QAbstractItemView*>(QStringLiteral("sidebar"));
    auto* splitter = dialog->findChild<QSplitter*>(QStringLiteral("splitter"));
    if (places != nullptr && splitter != nullptr && splitter->count() == 2 &&
        splitter->widget(0) == places) {
      const int placesWidth =
          std::min(places->sizeHintForColumn(0) + 2 * places->frameWidth() + 4, kPlacesWidthLimit);
      const int placesMissing = placesWidth - places->width();
      if (placesMissing > 0) {
        missing += placesMissing;
        // After the dialog's new width has reached the splitter.
        QTimer::singleShot(0, splitter, [splitter, placesWidth] {
          const QList<int> sizes = splitter->sizes();
          splitter->setSizes({placesWidth, sizes[0] + sizes[1] - placesWidth});
        });
      }
    }
    if (missing > 0) dialog->resize(dialog->width() + missing, dialog->height());
    deleteLater();
    return false;
  }

 private:
  QTreeView* list_;
  int listWidth_;
};

// Qt sizes the columns of the dialog's list for English texts; with Chinese headings, dates and
// type names some came out cut. Each column after the name is made as wide as its heading and
// its widest text, and the dialog wide enough to show them all side by side.
void ShowEveryColumnWhole(QFileDialog& dialog) {
  auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  if (tree == nullptr) return;
  QHeaderView* header = tree->header();
  const QFontMetrics metrics(tree->font());
  // Room for the item's margins and the icon a type or a name may carry.
  const int padding =
      2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1) +
      tree->iconSize().width() + 8;
  int total = 0;
  for (int column = 0; column < header->count(); ++column) {
    if (header->isSectionHidden(column)) continue;
    int width = std::max(header->sectionSize(column), header->sectionSizeHint(column));
    if (column > 0) {
      width = std::max(width, metrics.horizontalAdvance(WidestSample(column, metrics)) + padding);
    }
    header->resizeSection(column, width);
    total += width;
  }
  const int wanted = total + 2 * tree->frameWidth() + tree->verticalScrollBar()->sizeHint().width();
  auto* widen = new WidenWhenShown(tree, wanted);
  widen->setParent(&dialog);
  dialog.installEventFilter(widen);
}

std::optional<std::string> ShowOpenDialog(const std::vector<FilterEntry>& filter,
                                          const std::string& lastPath) {
  QFileDialog dialog(QApplication::activeWindow());
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  if (!filter.empty()) {
    // Qt's widget dialog matches the patterns ignoring letter case, so "*.jpg" lists PHOTO.JPG.
    // The type list shows the names only, as the program wrote them.
    QStringList nameFilters;
    for (const FilterEntry& entry : filter) nameFilters << ToQString(SeamNameFilter({entry}));
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilters(nameFilters);
    dialog.selectNameFilter(nameFilters.front());
  }
  const QFileInfo last(PathToQString(lastPath));
  if (!lastPath.empty() && last.absoluteDir().exists()) {
    dialog.setDirectory(last.absolutePath());
    dialog.selectFile(last.absoluteFilePath());
  } else {
    dialog.setDirectory(QDir::homePath());
  }
  ShowEveryColumnWhole(dialog);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;

  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  // The dialog refuses a name that does not exist; one removed since then is refused here.
  const QFileInfo file(chosen.front());
  if (!file.isFile()) return std::nullopt;
  return PathFromQString(file.absoluteFilePath());
}

}  // namespace

std::string BrowseForFolder(std::string_view instruction) {
  if (const DialogAnswers* answers = InstalledAnswers();
      answers != nullptr && answers->browseForFolder) {
    return answers->browseForFolder(instruction);
  }
  const QString title = ToQString(instruction);
  QFileDialog dialog(QApplication::activeWindow(), title);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setLabelText(QFileDialog::LookIn, title);
  // Always the home folder: what the path box holds may not be a folder at all.
  dialog.setDirectory(QDir::homePath());
  ShowEveryColumnWhole(dialog);
  if (dialog.exec() != QDialog::Accepted) return {};

  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return {};
  const QFileInfo folder(chosen.front());
  if (!folder.isDir()) return {};
  // cleanPath drops a trailing separator but keeps the root "/".
  return PathFromQString(QDir::cleanPath(folder.absoluteFilePath()));
}

bool OpenDialog(ControlName dialog) {
  // Copied, since the window and with it this state may go while the dialog is open.
  const CommonDlgState state = StateOf(dialog);
  std::optional<std::string> chosen;
  if (const DialogAnswers* answers = InstalledAnswers(); answers != nullptr && answers->openFile) {
    chosen = answers->openFile(FileOpenRequest{SeamNameFilter(state.filter), state.fileName});
  } else {
    chosen = ShowOpenDialog(state.filter, state.fileName);
  }
  if (!chosen || chosen->empty()) return false;
  StateOf(dialog).fileName = std::move(*chosen);
  return true;
}

}  // namespace platform
