// The flat look, the icon, the CommonDlg filter, and the real Qt dialogs driven as a user would.

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "frame/program.h"
#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/runtime.h"
#include "support/window_fixture.h"
#include "window/main_window.h"
#include "window/names.h"
#include "xp_style.h"

namespace {

using namespace window;
using testsupport::Render;

const QColor kFrameColour(123, 158, 189);

// ---------------------------------------------------------------------------------------------
// The flat look

struct LookCase {
  const char* name;
  std::function<std::unique_ptr<QWidget>()> make;
  // Where the frame must show, in widget coordinates.
  std::function<QRect(const QWidget&)> frameArea;
  int tolerance;  // per channel; only an anti-aliased outline needs one
};

void PrintTo(const LookCase& look, std::ostream* out) { *out << look.name; }

bool Near(QColor a, QColor b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

bool AnyPixelNear(const QImage& image, const QRect& area, QColor colour, int tolerance) {
  const QRect inside = area.intersected(image.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      if (Near(image.pixelColor(x, y), colour, tolerance)) return true;
    }
  }
  return false;
}

class FlatLook : public testing::Test {
 protected:
  static void SetUpTestSuite() { platform::InstallFlatLook(); }
};

class FlatLookTest : public FlatLook, public testing::WithParamInterface<LookCase> {};

TEST_P(FlatLookTest, FrameIsDrawnInTheFrameColour) {
  const LookCase& look = GetParam();
  std::unique_ptr<QWidget> widget = look.make();
  widget->resize(120, 30);
  const QImage image = Render(*widget);
  EXPECT_TRUE(AnyPixelNear(image, look.frameArea(*widget), kFrameColour, look.tolerance));
}

QRect LeftEdgeMiddle(const QWidget& widget) { return QRect(0, widget.height() / 2, 1, 1); }

template <typename Widget>
std::function<std::unique_ptr<QWidget>()> Make(std::function<void(Widget&)> setUp = nullptr) {
  return [setUp] {
    auto widget = std::make_unique<Widget>();
    if (setUp) setUp(*widget);
    return std::unique_ptr<QWidget>(std::move(widget));
  };
}

QRect Indicator(const QWidget& widget, QStyle::SubElement element) {
  QStyleOptionButton option;
  option.initFrom(&widget);
  return widget.style()->subElementRect(element, &option, &widget);
}

const LookCase kLookCases[] = {
    {"PushButton", Make<QPushButton>([](QPushButton& b) { b.setText("OK"); }), LeftEdgeMiddle, 0},
    {"LineEdit", Make<QLineEdit>(), LeftEdgeMiddle, 0},
    {"ComboBox", Make<QComboBox>([](QComboBox& c) { c.addItem("one"); }), LeftEdgeMiddle, 0},
    {"EditableComboBox", Make<QComboBox>([](QComboBox& c) { c.setEditable(true); }), LeftEdgeMiddle,
     0},
    {"SpinBox", Make<QSpinBox>(), LeftEdgeMiddle, 0},
    {"GroupBox", Make<QGroupBox>([](QGroupBox& g) { g.setTitle("Title"); }),
     [](const QWidget& w) { return QRect(w.width() / 2, w.height() - 1, 1, 1); }, 0},
    {"CheckBox", Make<QCheckBox>([](QCheckBox& c) { c.setText("check"); }),
     [](const QWidget& w) {
       const QRect box = Indicator(w, QStyle::SE_CheckBoxIndicator);
       return QRect(box.left(), box.center().y(), 1, 1);
     },
     0},
    {"RadioButton", Make<QRadioButton>([](QRadioButton& r) { r.setText("radio"); }),
     [](const QWidget& w) { return Indicator(w, QStyle::SE_RadioButtonIndicator); }, 16},
};
INSTANTIATE_TEST_SUITE_P(Widgets, FlatLookTest, testing::ValuesIn(kLookCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(FlatLook, WidgetsKeepTheirOwnColours) {
  // The colours the window gives its controls: a coloured button face, white edit boxes, black
  // group boxes with white titles.
  QPushButton button("OK");
  QPalette face = button.palette();
  face.setColor(QPalette::Button, QColor(200, 40, 40));
  button.setPalette(face);
  button.resize(80, 30);
  EXPECT_EQ(Render(button).pixelColor(3, 3), QColor(200, 40, 40));

  QLineEdit edit;
  QPalette white = edit.palette();
  white.setColor(QPalette::Base, Qt::white);
  edit.setPalette(white);
  edit.resize(80, 30);
  EXPECT_EQ(Render(edit).pixelColor(3, 3), QColor(Qt::white));

  QGroupBox group("WWWW");
  QPalette dark = group.palette();
  dark.setColor(QPalette::Window, Qt::black);
  dark.setColor(QPalette::WindowText, Qt::white);
  group.setPalette(dark);
  group.setAutoFillBackground(true);
  group.resize(120, 60);
  const QImage image = Render(group);
  EXPECT_EQ(image.pixelColor(group.width() / 2, group.height() / 2), QColor(Qt::black));
  EXPECT_TRUE(AnyPixelNear(image, QRect(0, 0, group.width(), 20), Qt::white, 0));
}

// How thick the frame is on each side, in device pixels, and how far in from the edge it starts.
struct Side {
  int offset = -1;  // -1: no frame found
  int thickness = 0;
};

// Walks from the edge at `from` in steps of `step` and measures the first run of frame colour.
Side MeasureSide(const QImage& image, QPoint from, QPoint step, int limit) {
  Side side;
  QPoint at = from;
  for (int i = 0; i < limit && image.rect().contains(at); ++i, at += step) {
    const bool frame = image.pixelColor(at) == kFrameColour;
    if (side.offset < 0 && frame) side.offset = i;
    if (side.offset >= 0) {
      if (!frame) break;
      ++side.thickness;
    }
  }
  return side;
}

struct ScaledFrame {
  const char* name;
  std::function<std::unique_ptr<QWidget>()> make;  // nullptr: the window's progress bar
  QSize size;
  bool titled;  // a group box: the top line runs through the title, lower than the edge
};

void PrintTo(const ScaledFrame& frame, std::ostream* out) { *out << frame.name; }

// The window's own controls, drawn in the look the window switches on.
using WindowLookTest = testsupport::MainWindowTest;

class EvenFrameTest : public WindowLookTest,
                      public testing::WithParamInterface<std::tuple<ScaledFrame, double>> {};

TEST_P(EvenFrameTest, EverySideIsEquallyThickAndNothingLiesOutside) {
  const auto& [frame, scale] = GetParam();
  std::unique_ptr<QWidget> own = frame.make ? frame.make() : nullptr;
  QWidget* widget = own ? own.get() : testsupport::Widget(进度条1);
  ASSERT_NE(widget, nullptr);
  widget->resize(frame.size);
  widget->ensurePolished();
  QImage image(static_cast<int>(std::ceil(frame.size.width() * scale)),
               static_cast<int>(std::ceil(frame.size.height() * scale)), QImage::Format_RGB32);
  image.setDevicePixelRatio(scale);
  image.fill(QColor(255, 0, 255));
  widget->render(&image);

  const int w = image.width();
  const int h = image.height();
  const int limit = static_cast<int>(30 * scale);
  // Measured away from the corners and, for a group box, to the right of its title.
  const Side top = MeasureSide(image, QPoint(w * 3 / 4, 0), QPoint(0, 1), limit);
  const Side bottom = MeasureSide(image, QPoint(w * 3 / 4, h - 1), QPoint(0, -1), limit);
  const Side left = MeasureSide(image, QPoint(0, h * 2 / 3), QPoint(1, 0), limit);
  const Side right = MeasureSide(image, QPoint(w - 1, h * 2 / 3), QPoint(-1, 0), limit);
  ASSERT_GE(top.offset, 0);
  ASSERT_GE(bottom.offset, 0);
  ASSERT_GE(left.offset, 0);
  ASSERT_GE(right.offset, 0);
  EXPECT_EQ(top.thickness, bottom.thickness);
  EXPECT_EQ(left.thickness, right.thickness);
  EXPECT_EQ(top.thickness, left.thickness);
  if (scale == std::floor(scale)) {
    // Whole device pixels: one logical pixel, right at the edge.
    EXPECT_EQ(left.thickness, static_cast<int>(scale));
    EXPECT_EQ(left.offset, 0);
    EXPECT_EQ(right.offset, 0);
    EXPECT_EQ(bottom.offset, 0);
    if (!frame.titled) {
      EXPECT_EQ(top.offset, 0);
    }
  }
}

const ScaledFrame kScaledFrames[] = {
    {"LineEdit", Make<QLineEdit>(), QSize(104, 25), false},
    {"PushButton", Make<QPushButton>([](QPushButton& b) { b.setText("开始"); }), QSize(72, 40),
     false},
    {"GroupBox", Make<QGroupBox>([](QGroupBox& g) { g.setTitle("设置"); }), QSize(462, 115), true},
    {"ProgressBar", nullptr, QSize(336, 16), false},
};

std::string EvenFrameName(const testing::TestParamInfo<EvenFrameTest::ParamType>& tested) {
  const double scale = std::get<1>(tested.param);
  return std::string(std::get<0>(tested.param).name) + "_x" +
         std::to_string(static_cast<int>(scale * 10));
}
INSTANTIATE_TEST_SUITE_P(Scales, EvenFrameTest,
                         testing::Combine(testing::ValuesIn(kScaledFrames),
                                          testing::Values(1.0, 1.5, 2.0)),
                         EvenFrameName);

TEST_F(WindowLookTest, AGroupBoxTitleSitsOnTheTopLineAtTheLeft) {
  auto* group = static_cast<QGroupBox*>(testsupport::Widget(分组框1));
  const QImage image = Render(*group);
  // The top line's row: where the frame colour crosses the right half of the box.
  int lineRow = -1;
  for (int y = 0; y < group->height() / 2 && lineRow < 0; ++y) {
    if (image.pixelColor(group->width() * 3 / 4, y) == kFrameColour) lineRow = y;
  }
  ASSERT_GT(lineRow, 0);
  // The title's text crosses that row near the left, where the line is broken for it...
  int textLeft = -1;
  int textRight = -1;
  for (int x = 0; x < group->width() / 2; ++x) {
    for (int y = 0; y < group->height() / 4; ++y) {
      if (image.pixelColor(x, y).lightness() > 200) {
        if (textLeft < 0) textLeft = x;
        textRight = x;
      }
    }
  }
  ASSERT_GT(textLeft, 0);
  bool textAboveLine = false;
  bool textBelowLine = false;
  for (int y = 0; y < group->height() / 4; ++y) {
    for (int x = textLeft; x <= textRight; ++x) {
      if (image.pixelColor(x, y).lightness() <= 200) continue;
      textAboveLine = textAboveLine || y < lineRow;
      textBelowLine = textBelowLine || y > lineRow;
    }
  }
  EXPECT_TRUE(textAboveLine && textBelowLine);
  EXPECT_LT(textLeft, 20);
  EXPECT_EQ(image.pixelColor(textLeft - 4, lineRow), kFrameColour);   // the line before it
  EXPECT_NE(image.pixelColor(textLeft - 1, lineRow), kFrameColour);   // broken beside it
  EXPECT_EQ(image.pixelColor(textRight + 6, lineRow), kFrameColour);  // and after it
  // ...and the left line runs unbroken from the top line down.
  for (int y = lineRow; y < group->height(); ++y) {
    ASSERT_EQ(image.pixelColor(0, y), kFrameColour) << "at row " << y;
  }
}

TEST(ApplicationIconTest, HasTheLargeAndTheSmallSize) {
  const QIcon icon = platform::ApplicationIcon();
  ASSERT_FALSE(icon.isNull());
  const QList<QSize> sizes = icon.availableSizes();
  EXPECT_TRUE(sizes.contains(QSize(48, 48)));
  EXPECT_TRUE(sizes.contains(QSize(16, 16)));
  // The frame colour runs round the icon's edge.
  const QImage large = icon.pixmap(48, 48).toImage();
  EXPECT_TRUE(AnyPixelNear(large, QRect(0, 20, 4, 8), kFrameColour, 0));
}

// ---------------------------------------------------------------------------------------------
// The CommonDlg filter, seen by the file-open request

struct FilterCase {
  const char* name;
  std::string filter;
  std::string nameFilter;  // Qt's form
};

void PrintTo(const FilterCase& filter, std::ostream* out) { *out << filter.name; }

class FilterTest : public testsupport::MainWindowTest,
                   public testing::WithParamInterface<FilterCase> {};

TEST_P(FilterTest, WrittenFilterReachesTheDialogInQtForm) {
  std::vector<platform::FileOpenRequest> requests;
  answers.openFile = [&](const platform::FileOpenRequest& request) {
    requests.push_back(request);
    return std::optional<std::string>();
  };
  platform::WriteFilter(通用对话框1, GetParam().filter);
  EXPECT_FALSE(platform::OpenDialog(通用对话框1));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].nameFilter, GetParam().nameFilter);
}

const FilterCase kFilterCases[] = {
    {"Pictures", "*.jpg;*.jpeg;*.bmp|*.jpg;*.jpeg;*.bmp",
     "*.jpg;*.jpeg;*.bmp (*.jpg *.jpeg *.bmp)"},
    {"TwoEntries", "Pictures|*.jpg|All files|*.*||", "Pictures (*.jpg);;All files (*.*)"},
    {"TrailingBlanksAndLoosePatterns", "Pictures|*.jpg; *.bmp;; \t\r\n", "Pictures (*.jpg *.bmp)"},
    {"EndsAtTheFirstDoubleBar", "Pictures|*.jpg||Ignored|*.x", "Pictures (*.jpg)"},
    {"NameWithoutPatternsIsLeftOut", "Pictures|*.jpg|Lonely", "Pictures (*.jpg)"},
    {"BlankPatternsLeaveTheEntryOut", "Blank| ; |Pictures|*.jpg||", "Pictures (*.jpg)"},
    {"EmptyPatternsEndTheList", "Empty||Pictures|*.jpg", ""},
    {"Empty", "", ""},
};
INSTANTIATE_TEST_SUITE_P(Filters, FilterTest, testing::ValuesIn(kFilterCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// ---------------------------------------------------------------------------------------------
// The real dialogs

// Handles events until `done` holds; false when it still does not after `milliseconds`.
bool WaitUntil(const std::function<bool()>& done, int milliseconds = 10000) {
  const QDeadlineTimer deadline(milliseconds);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QTest::qWait(10);
  }
  return true;
}

// Runs `session` on the next dialog of this kind to show, from inside the dialog's own event
// loop. A session ends by closing the dialog; one that fails half-way leaves it open, and it is
// cancelled here so the test cannot hang.
template <typename Dialog>
void WhenShown(std::function<void(Dialog&)> session) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  const QDeadlineTimer deadline(10000);
  QObject::connect(timer, &QTimer::timeout, [timer, session, deadline] {
    auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) {
      if (deadline.hasExpired()) timer->deleteLater();
      return;
    }
    timer->stop();
    timer->deleteLater();
    session(*dialog);
    if (dialog->isVisible()) {
      ADD_FAILURE() << "the dialog is still open";
      dialog->reject();
    }
  });
  timer->start();
}

QLineEdit* NameField(QFileDialog& dialog) {
  return dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

// Types the text into the dialog's name field and presses Enter.
void TypeAndEnter(QFileDialog& dialog, const std::string& text) {
  QLineEdit* field = NameField(dialog);
  ASSERT_NE(field, nullptr);
  // Until the field has the focus, the dialog writes the names its completion selects over
  // what is typed; a user types into the focused field.
  ASSERT_TRUE(WaitUntil([field] { return field->hasFocus(); }));
  field->clear();
  QTest::keyClicks(field, QString::fromStdString(text));
  QTest::keyClick(field, Qt::Key_Return);
}

void ClickCancel(QFileDialog& dialog) {
  auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  ASSERT_NE(buttons, nullptr);
  QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
  ASSERT_NE(cancel, nullptr);
  QTest::mouseClick(cancel, Qt::LeftButton);
}

// The names the dialog lists for `folder`, once the folder has been read to its end (on another
// thread) and at least `expected` names show. The dialog tells of that end once, through its
// events: call this after sending the dialog to the folder, before any event is handled.
std::vector<std::string> ListedNames(QFileDialog& dialog, const std::string& folder, int expected) {
  auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
  auto* model = dialog.findChild<QFileSystemModel*>();
  if (view == nullptr || model == nullptr) return {};
  bool read = false;
  const auto readToTheEnd = [&read, &folder](const QString& path) {
    read = read || QDir::cleanPath(path).toStdString() == folder;
  };
  const QMetaObject::Connection connection =
      QObject::connect(model, &QFileSystemModel::directoryLoaded, readToTheEnd);
  const auto rows = [view] { return view->model()->rowCount(view->rootIndex()); };
  const bool loaded = WaitUntil([&] {
    return read && dialog.directory().absolutePath().toStdString() == folder && rows() >= expected;
  });
  QObject::disconnect(connection);
  if (!loaded) {
    ADD_FAILURE() << folder
                  << (read ? " was read, but shows too few names" : " was never read to its end");
    return {};
  }
  std::vector<std::string> names;
  for (int row = 0; row < rows(); ++row) {
    const QModelIndex index = view->model()->index(row, 0, view->rootIndex());
    if (index.flags() & Qt::ItemIsEnabled) names.push_back(index.data().toString().toStdString());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void MakeFile(const std::string& path) {
  std::ofstream file(path, std::ios::binary);
  file << "not really a picture";
}

class RealDialogTest : public testsupport::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    platform::InitialiseRunTime();  // as at start-up: Qt's texts in Chinese
    platform::InstallFlatLook();
  }
};

QPushButton* CancelButton(QFileDialog& dialog) {
  auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  return buttons == nullptr ? nullptr : buttons->button(QDialogButtonBox::Cancel);
}

// Every column of the dialog's detail list shows its heading and its texts whole, and they all
// fit side by side without scrolling.
void ExpectEveryColumnWhole(QFileDialog& dialog, const std::string& folder, int expected) {
  auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  ASSERT_NE(tree, nullptr);
  ASSERT_TRUE(tree->isVisible());
  ASSERT_FALSE(ListedNames(dialog, folder, expected).empty());
  QHeaderView* header = tree->header();
  for (int column = 0; column < header->count(); ++column) {
    if (header->isSectionHidden(column)) continue;
    SCOPED_TRACE(header->model()->headerData(column, Qt::Horizontal).toString().toStdString());
    EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column));
    if (column == 0) continue;  // a name may be longer than any column, and is elided
    QStyleOptionViewItem option;
    option.initFrom(tree->viewport());
    option.font = tree->font();
    const QAbstractItemModel* model = tree->model();
    for (int row = 0; row < model->rowCount(tree->rootIndex()); ++row) {
      const QModelIndex index = model->index(row, column, tree->rootIndex());
      SCOPED_TRACE(index.data().toString().toStdString());
      EXPECT_GE(header->sectionSize(column), tree->itemDelegate()->sizeHint(option, index).width());
    }
  }
  EXPECT_EQ(tree->horizontalScrollBar()->maximum(), 0);
  // The places beside the list show their names whole too.
  auto* places = dialog.findChild<QAbstractItemView*>(QStringLiteral("sidebar"));
  ASSERT_NE(places, nullptr);
  EXPECT_GE(places->viewport()->width(), places->sizeHintForColumn(0));
}

TEST_F(RealDialogTest, FileOpenListsPicturesOfAnyCaseRefusesMissingNamesAndRemembersTheLast) {
  testsupport::TempDir folder;
  for (const char* name : {"a.jpg", "B.JPEG", "c.bmp", "d.png"}) MakeFile(folder / name);

  std::vector<std::string> listed;
  bool missingRefused = false;
  WhenShown<QFileDialog>([&](QFileDialog& dialog) {
    TypeAndEnter(dialog, folder.Path());  // a folder's path opens the folder
    listed = ListedNames(dialog, folder.Path(), 3);
    // The dialog may tell about the missing file in a box of its own; the user closes it, and
    // the window system hands the focus back to the dialog.
    WhenShown<QMessageBox>([](QMessageBox& box) { box.close(); });
    TypeAndEnter(dialog, "missing.jpg");
    missingRefused = dialog.isVisible() && dialog.result() != QDialog::Accepted;
    dialog.activateWindow();
    TypeAndEnter(dialog, "B.JPEG");
  });
  ChooseSingleSource();
  EXPECT_EQ(listed, (std::vector<std::string>{"B.JPEG", "a.jpg", "c.bmp"}));
  EXPECT_TRUE(missingRefused);
  EXPECT_EQ(platform::ReadText(编辑框_单_源), folder / "B.JPEG");

  std::string startFolder;
  std::string prefilled;
  WhenShown<QFileDialog>([&](QFileDialog& dialog) {
    startFolder = dialog.directory().absolutePath().toStdString();
    if (QLineEdit* field = NameField(dialog)) prefilled = field->text().toStdString();
    ClickCancel(dialog);
  });
  platform::WriteText(编辑框_单_源, "/typed.jpg");
  ChooseSingleSource();
  EXPECT_EQ(startFolder, folder.Path());
  EXPECT_EQ(prefilled, "B.JPEG");
  EXPECT_EQ(platform::ReadText(编辑框_单_源), "/typed.jpg");
  EXPECT_EQ(platform::ReadFileName(通用对话框1), folder / "B.JPEG");
  EXPECT_TRUE(messages.empty());
}

// A picture removed while the dialog closes on it is not taken: the source box keeps its text.
TEST_F(RealDialogTest, APictureGoneAsTheDialogClosesIsNotChosen) {
  testsupport::TempDir folder;
  MakeFile(folder / "a.jpg");
  platform::WriteText(编辑框_单_源, "/typed.jpg");
  WhenShown<QFileDialog>([&](QFileDialog& dialog) {
    QObject::connect(&dialog, &QDialog::accepted,
                     [&folder] { std::filesystem::remove(folder / "a.jpg"); });
    TypeAndEnter(dialog, folder / "a.jpg");
  });
  ChooseSingleSource();
  EXPECT_FALSE(std::filesystem::exists(folder / "a.jpg")) << "the dialog never took the name";
  EXPECT_EQ(platform::ReadText(编辑框_单_源), "/typed.jpg");
  EXPECT_TRUE(messages.empty());
}

struct TypedFolder {
  const char* name;
  std::string typed;  // "<tmp>" stands for the test's folder
  std::string expected;
};

void PrintTo(const TypedFolder& typed, std::ostream* out) { *out << typed.name; }

std::string WithFolder(std::string text, const std::string& folder) {
  if (const std::size_t at = text.find("<tmp>"); at != std::string::npos) {
    text.replace(at, 5, folder);
  }
  return text;
}

class TypedFolderTest : public RealDialogTest, public testing::WithParamInterface<TypedFolder> {};

TEST_P(TypedFolderTest, BrowserReturnsTheTypedFolder) {
  testsupport::TempDir folder;
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder / "pictures")));
  std::string title;
  std::string startFolder;
  WhenShown<QFileDialog>([&](QFileDialog& dialog) {
    title = dialog.windowTitle().toStdString();
    startFolder = dialog.directory().absolutePath().toStdString();
    TypeAndEnter(dialog, WithFolder(GetParam().typed, folder.Path()));
  });
  platform::WriteText(编辑框_多_源, folder.Path());
  ChooseBatchSource();
  const std::string expected = WithFolder(GetParam().expected, folder.Path());
  EXPECT_EQ(platform::ReadText(编辑框_多_源), expected);
  EXPECT_EQ(frame::State().chosenFolder, expected);
  EXPECT_EQ(title, "选择目标目录");
  // It starts at the home folder, not at the folder already in the box.
  EXPECT_EQ(startFolder, QDir::homePath().toStdString());
}

const TypedFolder kTypedFolders[] = {
    {"Folder", "<tmp>/pictures", "<tmp>/pictures"},
    {"TrailingSeparator", "<tmp>/pictures/", "<tmp>/pictures"},
    {"Root", "/", "/"},
};
INSTANTIATE_TEST_SUITE_P(Browser, TypedFolderTest, testing::ValuesIn(kTypedFolders),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(RealDialogTest, BrowserListsFoldersOnlyAndCancelGivesNothing) {
  testsupport::TempDir folder;
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder / "pictures")));
  MakeFile(folder / "photo.jpg");
  std::vector<std::string> listed;
  WhenShown<QFileDialog>([&](QFileDialog& dialog) {
    dialog.setDirectory(QString::fromStdString(folder.Path()));
    listed = ListedNames(dialog, folder.Path(), 1);
    ClickCancel(dialog);
  });
  platform::WriteText(编辑框_多_后, "/kept");
  frame::State().chosenFolder = "/earlier";
  ChooseBatchTarget();
  EXPECT_EQ(listed, std::vector<std::string>{"pictures"});
  EXPECT_EQ(platform::ReadText(编辑框_多_后), "/kept");
  EXPECT_EQ(frame::State().chosenFolder, "");
}

TEST_F(RealDialogTest, MessageBoxesAndDialogsSpeakChinese) {
  answers.messageBox = nullptr;  // the real box
  std::string ok;
  WhenShown<QMessageBox>([&](QMessageBox& box) {
    if (QAbstractButton* button = box.buttons().value(0)) ok = button->text().toStdString();
    box.close();
  });
  platform::ShowMessageBox("图片已处理完毕");
  EXPECT_EQ(ok, "确定");

  std::string cancel;
  WhenShown<QFileDialog>([&](QFileDialog& dialog) {
    if (QPushButton* button = CancelButton(dialog)) cancel = button->text().toStdString();
    ClickCancel(dialog);
  });
  ChooseSingleSource();
  EXPECT_EQ(cancel, "取消");

  cancel.clear();
  WhenShown<QFileDialog>([&](QFileDialog& dialog) {
    if (QPushButton* button = CancelButton(dialog)) cancel = button->text().toStdString();
    ClickCancel(dialog);
  });
  ChooseBatchSource();
  EXPECT_EQ(cancel, "取消");
}

TEST_F(RealDialogTest, TheFileDialogAndTheBrowserShowEveryColumnWhole) {
  testsupport::TempDir folder;
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder / "pictures")));
  MakeFile(folder / "photo.jpg");
  MakeFile(folder / "scan.bmp");
  WhenShown<QFileDialog>([&](QFileDialog& dialog) {
    dialog.setDirectory(QString::fromStdString(folder.Path()));
    ExpectEveryColumnWhole(dialog, folder.Path(), 3);
    ClickCancel(dialog);
  });
  ChooseSingleSource();
  WhenShown<QFileDialog>([&](QFileDialog& dialog) {
    dialog.setDirectory(QString::fromStdString(folder.Path()));
    ExpectEveryColumnWhole(dialog, folder.Path(), 1);
    ClickCancel(dialog);
  });
  ChooseBatchTarget();
}

}  // namespace
