/*
 * Builds two page lists from ConvertibleCodePages, each item carrying its page number as data, and
 * preselects the OEM/ANSI partner of the recorded page. When no page is recorded, only the system
 * ANSI target is preselected. UpdateButtons enables Convert only for a usable pair. Convert asks
 * first, then cancels any edit and closes the table. It runs ConvertTableCodePage under a progress
 * display and opens the table again whether the work succeeded or not. Finally it reports
 * failures, dropped index tags and cut texts.
 */
#include "app/convert_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>

#include "app/message_box.h"
#include "app/named.h"
#include "app/progress.h"
#include "app/qt_texts.h"
#include "app/tool_questions.h"
#include "dataset/xb_table.h"
#include "engine/handler/fox.h"
#include "engine/table/dbf_version.h"
#include "engine/values/code_page.h"
#include "tools/code_page_convert.h"

namespace kelmora {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

TfmConvert::TfmConvert(TxbTable& table, int systemAnsi, int systemOem, QWidget* parent)
    : QDialog(parent),
      table_(table),
      recorded_(CodePageOfLanguageDriver(table.Handler()->LanguageDriver())),
      systemAnsi_(systemAnsi),
      systemOem_(systemOem) {
  setObjectName(QStringLiteral("TfmConvert"));
  const QString name = Q(std::filesystem::path(table.FullPath()).filename().string());
  setWindowTitle(AppQText("kmConvertCaption", "Convert code page of %s").replace(QStringLiteral("%s"), name));

  lblRecorded = Named(new QLabel(this), "lblRecorded");
  // recorded_ is 0 when the driver byte gives no code page; the From list is then left unselected
  // further down.
  lblRecorded->setText(recorded_ != 0 ? AppQText("kmConvertRecorded", "The table records code page %1.").arg(PageText(recorded_))
                                      : AppQText("kmConvertNoPage", "Code page of DBF is empty (zero)!") +
                                            QLatin1Char(' ') +
                                            AppQText("kmConvertSayPage", "Choose the page its text is written in."));
  lblRecorded->setWordWrap(true);

  cboFromCP = Named(new QComboBox(this), "cboFromCP");
  cboToCP = Named(new QComboBox(this), "cboToCP");
  for (QComboBox* box : {cboFromCP, cboToCP}) box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  for (const TxbCodePageChoice& page : ConvertibleCodePages()) {
    // Both lists get the same items in the same order; FromCodePage, ToCodePage and Choose find
    // pages through the item data, not the row.
    for (QComboBox* box : {cboFromCP, cboToCP}) box->addItem(PageText(page.codePage), page.codePage);
  }
  btnOemToAnsi = Named(new QPushButton(AppQText("kmOemToAnsi", "&OEM (MS-DOS) to ANSI (Windows)"), this), "btnOemToAnsi");
  btnAnsiToOem = Named(new QPushButton(AppQText("kmAnsiToOem", "&ANSI (Windows) to OEM (MS-DOS)"), this), "btnAnsiToOem");
  btnConvert = Named(new QPushButton(AppQText("kmConvertButton", "&Convert"), this), "btnConvert");
  btnClose = Named(new QPushButton(AppQText("kmConvertClose", "C&lose"), this), "btnClose");
  for (QPushButton* b : {btnOemToAnsi, btnAnsiToOem, btnClose}) b->setAutoDefault(false);
  btnConvert->setDefault(true);
  btnConvert->setIcon(QIcon::fromTheme(QStringLiteral("system-run")));
  btnClose->setIcon(QIcon::fromTheme(QStringLiteral("window-close")));

  auto* form = new QFormLayout;
  form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
  form->addRow(AppQText("kmConvertFrom", "&From code page:"), cboFromCP);
  form->addRow(AppQText("kmConvertTo", "&To code page:"), cboToCP);
  auto* shortcuts = new QHBoxLayout;
  shortcuts->addWidget(btnOemToAnsi);
  shortcuts->addWidget(btnAnsiToOem);
  shortcuts->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnConvert);
  buttons->addWidget(btnClose);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblRecorded);
  layout->addLayout(form);
  layout->addLayout(shortcuts);
  layout->addStretch(1);
  layout->addLayout(buttons);

  setTabOrder(cboFromCP, cboToCP);
  setTabOrder(cboToCP, btnOemToAnsi);
  setTabOrder(btnOemToAnsi, btnAnsiToOem);
  setTabOrder(btnAnsiToOem, btnConvert);
  setTabOrder(btnConvert, btnClose);

  connect(btnOemToAnsi, &QPushButton::clicked, this, [this] { OemAnsi(true); });
  connect(btnAnsiToOem, &QPushButton::clicked, this, [this] { OemAnsi(false); });
  connect(btnConvert, &QPushButton::clicked, this, [this] { Convert(); });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  for (QComboBox* box : {cboFromCP, cboToCP})
    connect(box, &QComboBox::currentIndexChanged, this, [this] { UpdateButtons(); });

  // The other half of the table's pair is what is wanted most often.
  if (recorded_ != 0) {
    // IsOemCodePage decides the direction: a recorded OEM page proposes OEM to ANSI, a recorded
    // ANSI page the reverse.
    OemAnsi(IsOemCodePage(recorded_));
  } else {
    // Index -1 reads as page 0, so Convert stays disabled until the user picks a source.
    cboFromCP->setCurrentIndex(-1);
    cboToCP->setCurrentIndex(cboToCP->findData(systemAnsi_));
  }
  UpdateButtons();
  const QFontMetrics metrics = fontMetrics();
  resize(std::max(64 * metrics.averageCharWidth(), 480), sizeHint().height());
}

QString TfmConvert::PageText(int codePage) const {
  for (const TxbCodePageChoice& page : ConvertibleCodePages())
    if (page.codePage == codePage) return QStringLiteral("%1 %2").arg(codePage).arg(QString::fromLatin1(page.name));
  return QString::number(codePage);
}

// An empty selection yields 0, the value UpdateButtons treats as no page chosen.
int TfmConvert::FromCodePage() const { return cboFromCP->currentIndex() < 0 ? 0 : cboFromCP->currentData().toInt(); }
int TfmConvert::ToCodePage() const { return cboToCP->currentIndex() < 0 ? 0 : cboToCP->currentData().toInt(); }

bool TfmConvert::Choose(int from, int to) {
  const int f = cboFromCP->findData(from), t = cboToCP->findData(to);
  // Either page missing leaves both selections as they were.
  if (f < 0 || t < 0) return false;
  cboFromCP->setCurrentIndex(f);
  cboToCP->setCurrentIndex(t);
  return true;
}

void TfmConvert::OemAnsi(bool toAnsi) {
  int from = recorded_;
  // The recorded page stays the source only when it lies on the side converted from; otherwise the
  // system page of that side is used. Example: toAnsi true with an ANSI page recorded gives
  // IsOemCodePage false, which differs from true, so from becomes systemOem_.
  if (from == 0 || IsOemCodePage(from) != toAnsi) from = toAnsi ? systemOem_ : systemAnsi_;
  // Choose's result is ignored: if either page is not listed, the lists keep their previous
  // selection.
  Choose(from, OemAnsiPartner(from, systemAnsi_, systemOem_));
}

void TfmConvert::UpdateButtons() {
  const int from = FromCodePage(), to = ToCodePage();
  // The same page twice only puts a wrong language driver byte right.
  btnConvert->setEnabled(from != 0 && to != 0 && (from != to || from != recorded_));
}

bool TfmConvert::Convert() {
  // The button state is checked again because Convert is public and may be called without a click.
  if (!btnConvert->isEnabled() || !table_.Active()) return false;
  const int from = FromCodePage(), to = ToCodePage();
  // Two "%s": the first is the source, the second the target.
  QString text = AppQText("kmConvertQuestion", "Translate characters of DBF from %s to %s?");
  const int first = text.indexOf(QStringLiteral("%s"));
  if (first >= 0) text.replace(first, 2, PageText(from));
  // The second search starts after the inserted source text, so a "%s" inside that text is not
  // taken as the second placeholder.
  const int second = text.indexOf(QStringLiteral("%s"), first < 0 ? 0 : first + PageText(from).size());
  if (second >= 0) text.replace(second, 2, PageText(to));
  if (!Messages().Confirm(text)) return false;

  // Password, index files and path are taken from the table before Close, because the conversion
  // works on the file by its path.
  TxbToolRun run;
  run.password = table_.Handler()->ReadPassword();
  run.indexFiles = table_.IndexFiles();
  const std::string path = table_.FullPath();
  TxbConvertResult result;
  bool done = false;
  QString failure;
  try {
    // An edit in progress is cancelled, not posted, before the table closes.
    if (table_.IsEditing()) table_.Cancel();
    table_.Close();
    const QString caption = AppQText("kmConverting", "Converting %s")
                                .replace(QStringLiteral("%s"), Q(std::filesystem::path(path).filename().string()));
    // done holds RunWithProgress's result; when it is false and nothing threw, Convert returns
    // quietly below with the dialog still open.
    done = RunWithProgress(this, caption, [&](const TkmProgress& progress) {
      run.progress = ToolProgress(progress);
      // The source page is passed only when it differs from the recorded one; otherwise 0 is
      // passed.
      result = ConvertTableCodePage(path, to, run, from == recorded_ ? 0 : from);
    });
  } catch (const std::exception& e) {
    failure = Q(e.what());
  }
  try {
    // The table is opened again even after a failed or cancelled run; an opening error is shown
    // only when the conversion itself did not fail first.
    table_.Open();
  } catch (const std::exception& e) {
    if (failure.isEmpty()) failure = Q(e.what());
  }
  if (!failure.isEmpty()) {
    Messages().Error(AppQText("kmConvertFailed", "Convert of DBF failed.") + QLatin1Char('\n') + failure);
    // Without its table the dialog has nothing left to do.
    if (!table_.Active()) reject();
    return false;
  }
  if (!done) return false;
  QStringList notes;
  // Dropped index tags and truncated texts are gathered into one information message, shown before
  // the dialog closes with OK.
  for (const TxbTagFailure& d : result.droppedTags) notes << Q(d.Text());
  if (result.textsCut)
    notes << AppQText("kmConvertCut", "%1 texts were cut to their field's width.").arg(result.textsCut);
  if (!notes.isEmpty()) Messages().Information(notes.join(QLatin1Char('\n')));
  accept();
  return true;
}

}  // namespace kelmora
