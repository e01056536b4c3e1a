/*
 * Builds and shows a modal dialog about one module: either the one selected in a view or, with
 * nothing selected, the document's own file. The constructor creates the widgets, then one of two
 * fill methods maps the files afresh, compares imported functions with the exports of the module
 * each resolves to, and collects info, fact and note lines. Only after that are the lines put into
 * labels, empty parts hidden and the dialog sized, so this order has to be kept. Table rows carry
 * the undisplayed name bytes and a missing mark in item data roles, which the name toggle and the
 * mark query read back.
 */
#include "shell/ModuleDetailsDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Demangle.h"
#include "core/DisplayText.h"
#include "core/ExportTable.h"
#include "core/FileFacts.h"
#include "core/ImportTable.h"
#include "core/MappedImage.h"
#include "core/Services.h"
#include "core/VelkinDoc.h"
#include "platform/File.h"
#include "platform/ModuleLocator.h"
#include "platform/PathOps.h"
#include "shell/QtServices.h"
#include "shell/VelkinView.h"

namespace {

// Marks a function row as not exported by the module it is taken from.
constexpr int kMissingRole = Qt::UserRole + 1;
// The raw name of a row's function or export, shown as it is or undecorated.
constexpr int kRawNameRole = Qt::UserRole + 2;
// Of the screen's free area, the most the dialog takes.
constexpr double kScreenShare = 0.85;
// Rows a table shows at least, however few it holds.
constexpr int kMinRows = 3;

// Bytes read from a file go through DisplayText first, and Qt then decodes the result as UTF-8.
QString Shown(std::string_view bytes) { return QString::fromStdString(DisplayText(bytes)); }

// Folds only ASCII letters, so the result does not depend on the locale: "KERNEL32.dll" matches
// "kernel32.DLL", while bytes above 127 must be equal. No extension is added or dropped, so
// "kernel32" and "kernel32.dll" differ.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// One file mapped for reading its tables; released with the object.
class CImageFile {
 public:
  // The steps short-circuit: an empty path is not opened, and nothing is mapped unless the open
  // succeeded. A failure raises nothing here and only leaves IsOpen false.
  explicit CImageFile(const std::string& path) {
    CFileException e;
    m_bOpen = !path.empty() && m_file.Open(path.c_str(), CFile::modeRead, &e) && m_image.Map(m_file.m_hFile);
  }
  // Runs before the members are destroyed, so the view is gone before the file object under it. It
  // also runs after a failed open, when nothing was mapped.
  ~CImageFile() { m_image.Unmap(); }
  // Not copyable, since each copy would unmap in its own destructor.
  CImageFile(const CImageFile&) = delete;
  CImageFile& operator=(const CImageFile&) = delete;

  bool IsOpen() const { return m_bOpen; }
  // To be read only when IsOpen is true; the reference lasts no longer than this object.
  const CMappedImage& Image() const { return m_image; }

 private:
  CFile m_file;
  CMappedImage m_image;
  bool m_bOpen = false;
};

// The machine is looked up for PE images alone; NE gets a fixed text. A value outside the list is
// shown as four hex digits, so 0x1C0 becomes "unknown (0x01c0)".
QString MachineText(const CMappedImage& image) {
  const int signature = ImageSignature(image);
  if (signature == kSigNE) return QStringLiteral("16-bit Windows (NE)");
  if (signature != kSigPE) return QStringLiteral("not a PE or NE module");
  const std::uint16_t machine = ImageMachine(image);
  switch (machine) {
    case 0x014C: return QStringLiteral("i386");
    case 0x8664: return QStringLiteral("amd64");
    case 0xAA64: return QStringLiteral("arm64");
    case 0x01C4: return QStringLiteral("ARM Thumb-2");
    case 0x0200: return QStringLiteral("IA-64");
    default: return QStringLiteral("unknown (0x%1)").arg(machine, 4, 16, QLatin1Char('0'));
  }
}

// Where on the search path a resolved file was found: the origin and label of
// the locator's folder that holds it, the document's own folder being the
// application folder.
QString OriginText(const CVelkinDoc& doc, const std::string& path) {
  // Folders are compared as exact strings, and the first match in search order gives the answer. A
  // file whose folder is not on the search path falls through to the last text.
  const std::string dir = DirectoryPart(path);
  for (const CLocatorDir& d : CModuleLocator::Instance().SearchPath(doc.m_eMachine, DirectoryPart(doc.m_strPath.Str()))) {
    if (d.path == dir) return QStringLiteral("%1 (%2)").arg(OriginName(d.origin), QString::fromStdString(d.label));
  }
  return QStringLiteral("a path named by the module");
}

// What is known of the file a module resolves to: its machine and, for a PE
// image, its exports; why the functions cannot be checked otherwise.
struct SResolved {
  // Display text for every outcome, "-" when there is no path, so callers can show it without a
  // test.
  QString machine;
  // Set exactly when uncheckedWhy is empty; callers pass null to AddFunctionRows when it is not
  // set, and the functions are then listed without a check.
  std::optional<CExportTable> exports;
  QString uncheckedWhy;
  // Set whenever the file could be mapped, so an NE module has facts although it has no exports
  // here.
  std::optional<CFileFacts> facts;
};

// Goes from the worst outcome to the best, leaving at the first that applies: no path, unreadable
// file, not PE, PE. The mapping ends on return, while the callers go on using the exports and
// facts.
SResolved ReadResolved(const std::string& path, const QString& shownName) {
  SResolved r;
  if (path.empty()) {
    r.machine = QStringLiteral("-");
    r.uncheckedWhy = QStringLiteral("%1 was not found: its functions cannot be checked.").arg(shownName);
    return r;
  }
  const CImageFile file(path);
  if (!file.IsOpen()) {
    r.machine = QStringLiteral("the file could not be read");
    r.uncheckedWhy = QStringLiteral("%1 could not be read: its functions cannot be checked.").arg(shownName);
    return r;
  }
  r.machine = MachineText(file.Image());
  r.facts = ReadFileFacts(file.Image());
  if (ImageSignature(file.Image()) != kSigPE) {
    r.uncheckedWhy = QStringLiteral("%1 is not a PE module: its functions cannot be checked.").arg(shownName);
    return r;
  }
  r.exports = ReadExports(file.Image());
  return r;
}

// What the checks found, for the notes.
struct SCheckCounts {
  // Both are running totals: AddFunctionRows adds to them and does not reset them, so one object
  // can sum several modules. A function counts in at most one of the two.
  int missing = 0;
  int forwarded = 0;
};

// One row per function of module: its name or ordinal, its hint, and its
// state against the exports (none: not checked). Rows go under parent, or at
// the top of tree when parent is null.
void AddFunctionRows(QTreeWidget& tree, QTreeWidgetItem* parent, const CImportedModule& module,
                     const CExportTable* exports, bool markDelay, SCheckCounts& counts) {
  // A null exports table skips the lookup altogether, so unchecked functions are neither red nor
  // counted as missing.
  for (const CImportedFunction& f : module.functions) {
    QStringList columns;
    if (f.byOrdinal) {
      columns << QStringLiteral("#%1").arg(f.ordinal) << QString();
    } else {
      columns << Shown(f.name) << QString::number(f.hint);
    }
    // Imports by ordinal have no name to undecorate, so their rows get no raw name and the toggle
    // leaves "#12" as it is.
    const std::optional<std::string> raw = f.byOrdinal ? std::nullopt : std::optional<std::string>(f.name);
    QStringList state;
    // Asked for when the rows stand at the top level; under a parent row the module's own row
    // already says "(delay)".
    if (markDelay) state << QStringLiteral("(delay)");
    bool missing = false;
    if (exports != nullptr) {
      // The lookup follows the way the import is made: an ordinal import is sought by number, a
      // named one by name with its hint.
      const CExport* found = f.byOrdinal ? exports->FindOrdinal(f.ordinal) : exports->FindName(f.name, f.hint);
      if (found == nullptr) {
        missing = true;
        ++counts.missing;
        state << (f.byOrdinal ? QStringLiteral("ordinal not exported") : QStringLiteral("not exported"));
      } else if (found->forwarder) {
        ++counts.forwarded;
        state << QStringLiteral("forwarded to %1").arg(Shown(*found->forwarder));
      }
    }
    columns << state.join(QLatin1Char(' '));
    // The item adds itself to its parent or the tree on construction, and that owns it from then
    // on.
    auto* item = parent != nullptr ? new QTreeWidgetItem(parent, columns) : new QTreeWidgetItem(&tree, columns);
    // Stored on each function row, false included, and always in column 0, where IsMarkedMissing
    // looks.
    item->setData(0, kMissingRole, missing);
    // The bytes are kept beside the shown text because Shown may have changed them, and Demangle
    // needs the name as it was read.
    if (raw) item->setData(0, kRawNameRole, QByteArray::fromStdString(*raw));
    if (missing) {
      for (int c = 0; c < columns.size(); ++c) item->setForeground(c, QColor(Qt::red));
    }
  }
}

// Names are neither wrapped nor elided, so a long one is reached by scrolling. Uniform row heights
// agree with FitToContent, which measures the first row and multiplies.
QTreeWidget* MakeTree(QWidget* parent, const QStringList& headers) {
  auto* tree = new QTreeWidget(parent);
  tree->setColumnCount(headers.size());
  tree->setHeaderLabels(headers);
  tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  tree->setTextElideMode(Qt::ElideNone);
  tree->setWordWrap(false);
  tree->setUniformRowHeights(true);
  tree->setAllColumnsShowFocus(true);
  tree->header()->setStretchLastSection(true);
  return tree;
}

// Counts child rows too, whether or not their parent is expanded; it matches what is on screen
// because FillDocument expands everything. The cast is there because the iterator takes a
// non-const tree, which is only read here.
int VisibleRows(const QTreeWidget& tree) {
  int rows = 0;
  for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(&tree)); *it != nullptr; ++it) ++rows;
  return rows;
}

}  // namespace

// An empty module name selects the document layout and FillDocument; any other name selects
// FillSelected, where an empty path means the module was not found.
CModuleDetailsDlg::CModuleDetailsDlg(QWidget* parent, const CVelkinDoc& doc, const CString& module,
                                     const CString& path)
    : QDialog(parent) {
  setModal(true);
  setWindowTitle(QStringLiteral("Module Details"));
  auto* layout = new QVBoxLayout(this);
  m_pInfo = new QLabel(this);
  m_pInfo->setTextFormat(Qt::PlainText);
  m_pInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(m_pInfo);
  m_pFacts = new QLabel(this);
  m_pFacts->setTextFormat(Qt::PlainText);
  m_pFacts->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(m_pFacts);
  m_pUndecorate = new QCheckBox(QStringLiteral("Undecorate C++ names"), this);
  layout->addWidget(m_pUndecorate);
  m_pFunctions = MakeTree(this, {QStringLiteral("Function"), QStringLiteral("Hint"), QStringLiteral("Status")});
  m_pExports = MakeTree(this, {QStringLiteral("Ordinal"), QStringLiteral("Name"), QStringLiteral("Forwarded to")});
  // With nothing selected the module's own exports come first, then its
  // delay-loaded modules, each table under its caption.
  if (module.IsEmpty()) {
    // The captions are made in this layout only, hence the null tests on them further down.
    m_pExportsCaption = new QLabel(QStringLiteral("Exports:"), this);
    layout->addWidget(m_pExportsCaption);
    layout->addWidget(m_pExports, 1);
    m_pFunctionsCaption = new QLabel(QStringLiteral("Delay-loaded modules:"), this);
    layout->addWidget(m_pFunctionsCaption);
    layout->addWidget(m_pFunctions, 1);
  } else {
    // Function rows are top-level items here with no children, so the space for expand arrows is
    // dropped.
    m_pFunctions->setRootIsDecorated(false);
    layout->addWidget(m_pFunctions, 1);
    // FillSelected hides this table, and a hidden widget takes no room in the layout.
    layout->addWidget(m_pExports, 1);
  }
  m_pNotes = new QLabel(this);
  m_pNotes->setTextFormat(Qt::PlainText);
  m_pNotes->setWordWrap(true);
  layout->addWidget(m_pNotes);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // The Close button has the reject role, so a click arrives as rejected.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);

  // The fill methods also hide the tables that stay unused, which the caption and size steps below
  // depend on.
  if (module.IsEmpty()) {
    FillDocument(doc);
  } else {
    FillSelected(doc, module, path);
  }
  m_pInfo->setText(m_info.join(QLatin1Char('\n')));
  m_pFacts->setText(m_facts.join(QLatin1Char('\n')));
  // No facts are collected when the file was not found or could not be read; hiding the label then
  // saves an empty gap.
  m_pFacts->setVisible(!m_facts.isEmpty());
  // The box starts unchecked, which agrees with the raw names the fill methods have put in the
  // rows.
  connect(m_pUndecorate, &QCheckBox::toggled, this, &CModuleDetailsDlg::ShowUndecorated);
  m_pNotes->setText(m_notes.join(QLatin1Char('\n')));
  m_pNotes->setVisible(!m_notes.isEmpty());
  // Uses isHidden, not isVisible: the dialog is not on screen yet, so isVisible would be false for
  // both tables.
  if (m_pExportsCaption != nullptr) m_pExportsCaption->setVisible(!m_pExports->isHidden());
  if (m_pFunctionsCaption != nullptr) m_pFunctionsCaption->setVisible(!m_pFunctions->isHidden());
  // Has to come after the texts are set and the unused parts hidden, as it measures both.
  FitToContent();
  buttons->button(QDialogButtonBox::Close)->setFocus();
}

// Only collects the line. The constructor copies the lists into the labels once, so a line added
// after that would not appear.
void CModuleDetailsDlg::AddInfo(const QString& line) { m_info << line; }
void CModuleDetailsDlg::AddNote(const QString& line) { m_notes << line; }
QStringList CModuleDetailsDlg::InfoLines() const { return m_info; }
QStringList CModuleDetailsDlg::NoteLines() const { return m_notes; }
QStringList CModuleDetailsDlg::FactLines() const { return m_facts; }

// Works from the stored raw name each time, so switching back and forth loses nothing. A name that
// Demangle gives no result for stays raw. Each column is tested because the name is in column 0 of
// the functions table but in column 1 of the exports table; cells without a raw name, such as
// hints and module rows, are skipped.
void CModuleDetailsDlg::ShowUndecorated(bool on) {
  for (QTreeWidget* tree : {m_pFunctions, m_pExports}) {
    for (QTreeWidgetItemIterator it(tree); *it != nullptr; ++it) {
      for (int c = 0; c < tree->columnCount(); ++c) {
        const QVariant raw = (*it)->data(c, kRawNameRole);
        if (!raw.isValid()) continue;
        const std::string name = raw.toByteArray().toStdString();
        (*it)->setText(c, Shown(on ? Demangle(name).value_or(name) : name));
      }
    }
    // The new names can be longer or shorter, so the columns are refitted; the dialog itself keeps
    // its size.
    for (int c = 0; c < tree->columnCount(); ++c) tree->resizeColumnToContents(c);
  }
}

namespace {

// The second number is padded to two decimal digits: {5, 1} gives "5.01" and {10, 0} gives
// "10.00".
QString Pair(const std::array<std::uint16_t, 2>& v) { return QStringLiteral("%1.%2").arg(v[0]).arg(v[1], 2, 10, QLatin1Char('0')); }

QString Joined(const std::vector<std::string>& names) {
  QStringList out;
  for (const std::string& n : names) out << QString::fromStdString(n);
  return out.isEmpty() ? QStringLiteral("none") : out.join(QLatin1Char(' '));
}

}  // namespace

// Adds one line per known fact, in the order shown. Nearly every value is optional and its line is
// left out when absent; the version of a PE file is the exception and is reported as none. Serves
// NE and PE files alike.
void CModuleDetailsDlg::AddFacts(const CFileFacts& f) {
  auto add = [this](const QString& line) { m_facts << line; };
  if (f.signature == kSigPE) {
    if (!f.version) {
      add(QStringLiteral("Version: none"));
    } else {
      if (f.version->fileVersion) add(QStringLiteral("File version: %1").arg(QString::fromStdString(VersionText(*f.version->fileVersion))));
      if (f.version->productVersion) {
        add(QStringLiteral("Product version: %1").arg(QString::fromStdString(VersionText(*f.version->productVersion))));
      }
      // The strings of the first language; the others repeat them translated.
      if (!f.version->tables.empty()) {
        for (const auto& [name, value] : f.version->tables.front().strings) {
          // Strings that are present but empty are left out.
          if (!value.empty()) add(QStringLiteral("%1: %2").arg(Shown(name), Shown(value)));
        }
      }
    }
  }
  QString kind = QString::fromStdString(KindName(f));
  // The NE flags decide when there are any, otherwise the PE characteristics do. For example
  // 0x2102 & 0x2000 is nonzero and gives "DLL", while 0x0102 gives "program", as does a file with
  // neither value.
  const bool dll = f.ne && f.ne->flags ? (*f.ne->flags & 0x8000) != 0
                                       : f.characteristics && (*f.characteristics & 0x2000) != 0;
  kind += dll ? QStringLiteral(" DLL") : QStringLiteral(" program");
  if (f.subsystem) kind += QStringLiteral(", %1 subsystem").arg(QString::fromStdString(SubsystemName(*f.subsystem)));
  if (f.subsystemVersion) kind += QStringLiteral(" %1").arg(Pair(*f.subsystemVersion));
  add(QStringLiteral("Kind: %1").arg(kind));
  if (f.timeStamp) {
    // A hash stored in this field would turn into a meaningless date, so it is shown as a number.
    if (f.timeStampIsHash) {
      add(QStringLiteral("Time stamp: 0x%1 (a hash of the build)").arg(*f.timeStamp, 8, 16, QLatin1Char('0')));
    } else {
      const std::time_t t = *f.timeStamp;
      std::tm tm{};
      char text[32] = "";
      // Converted as UTC, so the text is the same in every time zone; a stamp of 0 reads
      // "1970-01-01 00:00:00 UTC". That form takes 23 characters and fits the buffer.
      if (gmtime_r(&t, &tm) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
      add(QStringLiteral("Linked: %1").arg(QString::fromLatin1(text)));
    }
  }
  // The three versions share one line, which appears only when all of them are known. The linker's
  // minor number is padded like the others, so 14 and 0 give "14.00".
  if (f.osVersion && f.imageVersion && f.linkerVersion) {
    add(QStringLiteral("OS version %1, image version %2, linker %3.%4")
            .arg(Pair(*f.osVersion), Pair(*f.imageVersion))
            .arg((*f.linkerVersion)[0])
            .arg((*f.linkerVersion)[1], 2, 10, QLatin1Char('0')));
  }
  if (f.imageBase && f.entryPoint) {
    // The base is padded to the image's address width: 0x400000 shows as 0x00400000 in a 32-bit
    // image, and 0x140000000 as 0x0000000140000000 in a PE32+ one.
    add(QStringLiteral("Image base 0x%1, entry point 0x%2")
            .arg(*f.imageBase, f.plus && *f.plus ? 16 : 8, 16, QLatin1Char('0'))
            .arg(*f.entryPoint, 8, 16, QLatin1Char('0')));
  }
  if (f.characteristics) add(QStringLiteral("Characteristics: %1").arg(Joined(CharacteristicNames(*f.characteristics))));
  if (f.dllCharacteristics) {
    add(QStringLiteral("DLL characteristics: %1").arg(Joined(DllCharacteristicNames(*f.dllCharacteristics))));
  }
  if (f.signature == kSigPE) {
    if (f.manifest) {
      QStringList parts;
      if (f.manifest->executionLevel) parts << QStringLiteral("execution level %1").arg(Shown(*f.manifest->executionLevel));
      for (const CManifestDependency& d : f.manifest->dependencies) {
        parts << QStringLiteral("depends on %1 %2").arg(Shown(d.name), Shown(d.version));
      }
      // A manifest with neither an execution level nor dependencies still gets a line, saying
      // "present".
      add(QStringLiteral("Manifest: %1").arg(parts.isEmpty() ? QStringLiteral("present") : parts.join(QStringLiteral("; "))));
    }
    if (f.clr) {
      QStringList parts;
      parts << (f.clr->runtimeVersion ? Shown(*f.clr->runtimeVersion) : QStringLiteral("no metadata version"));
      if (f.clr->ilOnly) parts << QStringLiteral("IL only");
      if (f.clr->requires32Bit) parts << QStringLiteral("32-bit required");
      if (f.clr->prefers32Bit) parts << QStringLiteral("32-bit preferred");
      add(QStringLiteral(".NET: %1").arg(parts.join(QStringLiteral(", "))));
    }
    if (f.certificateSize) add(QStringLiteral("Certificate table: %1 bytes (not checked)").arg(*f.certificateSize));
    if (f.pdb) {
      // Without a GUID the middle part is empty and the brackets hold just the age, as in "(age
      // 1)".
      add(QStringLiteral("PDB: %1 (%2age %3)")
              .arg(Shown(f.pdb->path), f.pdb->guid ? QString::fromStdString(*f.pdb->guid) + QStringLiteral(", ") : QString())
              .arg(f.pdb->age));
    }
  }
  if (f.ne) {
    if (f.ne->targetOs) add(QStringLiteral("Target OS: %1").arg(QString::fromStdString(NeTargetOsName(*f.ne->targetOs))));
    if (f.ne->expectedWindows) {
      add(QStringLiteral("Expected Windows version: %1.%2")
              .arg((*f.ne->expectedWindows)[0])
              .arg((*f.ne->expectedWindows)[1], 2, 10, QLatin1Char('0')));
    }
    if (f.ne->moduleName) add(QStringLiteral("Module name: %1").arg(Shown(*f.ne->moduleName)));
    if (f.ne->description) add(QStringLiteral("Description: %1").arg(Shown(*f.ne->description)));
  }
  if (f.winePlaceholder) add(QStringLiteral("A placeholder DLL of the compatibility layer"));
  if (f.wineBuiltin) add(QStringLiteral("A builtin DLL of the compatibility layer"));
}

// False does not prove the function is exported: rows that were not checked, and module rows,
// which carry no mark, give false too.
bool CModuleDetailsDlg::IsMarkedMissing(const QTreeWidgetItem& item) { return item.data(0, kMissingRole).toBool(); }

// Deals with two files: the one at path, for the machine, facts and exports, and the document's
// own file, for the functions it imports from that module. The first part is reported even when
// the second cannot be read.
void CModuleDetailsDlg::FillSelected(const CVelkinDoc& doc, const CString& module, const CString& path) {
  m_pExports->hide();
  const QString name = Shown(module.View());
  AddInfo(QStringLiteral("Module: %1").arg(name));
  if (path.IsEmpty()) {
    AddInfo(QStringLiteral("Path: not found"));
  } else {
    AddInfo(QStringLiteral("Path: %1").arg(Shown(path.View())));
    AddInfo(QStringLiteral("Found in: %1").arg(OriginText(doc, path.Str())));
  }
  const SResolved resolved = ReadResolved(path.Str(), name);
  AddInfo(QStringLiteral("Machine: %1").arg(resolved.machine));
  if (resolved.facts) AddFacts(*resolved.facts);

  if (doc.m_nImageType == kSigNE) {
    m_pFunctions->hide();
    AddNote(QStringLiteral("The functions a 16-bit (NE) module takes from its modules are not read."));
    return;
  }
  // The imports come from the file on disk as it is now, so it can have gone or changed since the
  // document was opened.
  const CImageFile self(doc.m_strPath.Str());
  if (!self.IsOpen()) {
    m_pFunctions->hide();
    AddNote(QStringLiteral("%1 could not be read again.").arg(Shown(doc.m_strPath.View())));
    return;
  }
  const std::vector<CImportedModule> imports = ReadImports(self.Image());
  const CExportTable* exports = resolved.exports ? &*resolved.exports : nullptr;
  SCheckCounts counts;
  int functions = 0;
  std::size_t unreadable = 0;
  bool truncated = false;
  bool capped = false;
  // A module may appear in several import entries, for instance in both the normal and the
  // delay-load tables. All entries with its name are listed together and their counts added up.
  for (const CImportedModule& m : imports) {
    if (!SameName(m.name, module.View())) continue;
    AddFunctionRows(*m_pFunctions, nullptr, m, exports, m.delay, counts);
    functions += static_cast<int>(m.functions.size());
    unreadable += m.unreadable;
    truncated = truncated || m.truncated;
    capped = capped || m.cappedByFile;
  }
  if (functions == 0) AddNote(QStringLiteral("No functions are taken from %1 by name or ordinal.").arg(name));
  // With no functions listed there is nothing to check, so the reason is left out.
  if (!resolved.uncheckedWhy.isEmpty() && functions != 0) AddNote(resolved.uncheckedWhy);
  if (exports != nullptr && !exports->present && functions != 0) {
    AddNote(QStringLiteral("%1 exports nothing.").arg(Shown(path.View())));
  }
  // The total counts functions from all matching entries, so 2 missing out of 38 normal and 2
  // delay-loaded ones reads "2 of 40".
  if (counts.missing != 0) {
    AddNote(QStringLiteral("Not exported by the module found (shown in red): %1 of %2 functions.")
                .arg(counts.missing)
                .arg(functions));
  }
  if (counts.forwarded != 0) {
    AddNote(QStringLiteral("Forwarded functions count as exported; the modules they are forwarded to are not checked "
                           "here."));
  }
  if (unreadable != 0) AddNote(QStringLiteral("%1 entries of the import table could not be read.").arg(unreadable));
  if (truncated) AddNote(QStringLiteral("Only the first %1 functions were read.").arg(kMaxImportedFunctions));
  if (capped) AddNote(QStringLiteral("The import tables name more entries or bytes of names than the file holds: "
                                     "the rest were not read."));
}

// Fills both tables from a single mapping of the document's file: its own exports, and a tree of
// delay-loaded modules with their functions. Each early exit hides both tables and leaves a note
// in their place.
void CModuleDetailsDlg::FillDocument(const CVelkinDoc& doc) {
  AddInfo(QStringLiteral("Module: %1").arg(Shown(doc.m_strPath.View())));
  const CImageFile self(doc.m_strPath.Str());
  if (!self.IsOpen()) {
    m_pFunctions->hide();
    m_pExports->hide();
    AddNote(QStringLiteral("%1 could not be read again.").arg(Shown(doc.m_strPath.View())));
    return;
  }
  AddInfo(QStringLiteral("Machine: %1").arg(MachineText(self.Image())));
  // Added before the PE test, so an NE file still shows its facts.
  AddFacts(ReadFileFacts(self.Image()));
  if (ImageSignature(self.Image()) != kSigPE) {
    m_pFunctions->hide();
    m_pExports->hide();
    AddNote(QStringLiteral("The exports and functions of a 16-bit (NE) module are not read."));
    return;
  }

  // Its exports, in ordinal order.
  const CExportTable table = ReadExports(self.Image());
  if (table.name) AddInfo(QStringLiteral("Exported as: %1").arg(Shown(*table.name)));
  for (const CExport& e : table.exports) {
    const QString name = e.name ? Shown(*e.name) : QStringLiteral("(by ordinal only)");
    auto* item = new QTreeWidgetItem(m_pExports, {QString::number(e.ordinal), name, e.forwarder ? Shown(*e.forwarder) : QString()});
    // Stored in column 1, where the name is shown. An export without a name gets none, so "(by
    // ordinal only)" survives the undecorate toggle.
    if (e.name) item->setData(1, kRawNameRole, QByteArray::fromStdString(*e.name));
  }
  if (table.exports.empty()) {
    m_pExports->hide();
    AddNote(QStringLiteral("This module exports nothing."));
  }
  if (table.unreadable != 0) AddNote(QStringLiteral("%1 export entries could not be read.").arg(table.unreadable));
  if (table.truncated) AddNote(QStringLiteral("Only the first %1 exports were read.").arg(kMaxExports));
  if (table.cappedByFile) {
    AddNote(QStringLiteral("The export names or forwarders take more bytes than the file holds: the rest were not "
                           "read."));
  }

  // Its delay-loaded modules, which the module list leaves out: each with
  // where it resolves and the functions taken from it.
  m_pFunctions->setHeaderLabels(
      {QStringLiteral("Module / function"), QStringLiteral("Path / hint"), QStringLiteral("Status")});
  // They are looked for as the open operation looks: from the module's own
  // directory.
  const std::string dir = DirectoryPart(doc.m_strPath.Str());
  // Held until the method returns, so every Locate call in the loop runs within one scope.
  CModuleLocator::Scope locatorScope;
  SCheckCounts counts;
  int delayModules = 0;
  for (const CImportedModule& m : ReadImports(self.Image())) {
    if (!m.delay) continue;
    ++delayModules;
    // A path with no directory part gives an empty dir, which is passed as null, not as an empty
    // folder name.
    const std::string path = CModuleLocator::Instance().Locate(m.name, doc.m_eMachine, dir.empty() ? nullptr : &dir);
    const QString name = Shown(m.name);
    const QString shownPath = path.empty() ? QStringLiteral("not found") : Shown(path);
    auto* top = new QTreeWidgetItem(m_pFunctions, {name + QStringLiteral(" (delay)"), shownPath, QString()});
    // The red here is colour alone: the missing mark is not set, so IsMarkedMissing stays false
    // for a module that was not found.
    if (path.empty()) {
      for (int c = 0; c < 3; ++c) top->setForeground(c, QColor(Qt::red));
    }
    const SResolved resolved = ReadResolved(path, name);
    // The counts are shared by all the modules, so the notes after the loop give totals for the
    // whole tree.
    AddFunctionRows(*m_pFunctions, top, m, resolved.exports ? &*resolved.exports : nullptr, false, counts);
    if (!resolved.uncheckedWhy.isEmpty()) AddNote(resolved.uncheckedWhy);
  }
  // Expansion acts on rows that exist, so it follows the loop; the size computed later counts the
  // child rows as shown.
  m_pFunctions->expandAll();
  if (delayModules == 0) {
    m_pFunctions->hide();
    AddNote(QStringLiteral("No modules are delay-loaded."));
  }
  if (counts.missing != 0) {
    AddNote(QStringLiteral("Not exported by the module found (shown in red): %1 delay-loaded functions.")
                .arg(counts.missing));
  }
  if (counts.forwarded != 0) {
    AddNote(QStringLiteral("Forwarded functions count as exported; the modules they are forwarded to are not checked "
                           "here."));
  }
}

void CModuleDetailsDlg::FitToContent() {
  // Each table as large as its rows and columns, the whole within the
  // screen's free area.
  const QScreen* screen = this->screen();
  // On a 1920 by 1040 free area the cap is 1632 by 884. The fixed size serves when the dialog has
  // no screen.
  const QSize cap = screen != nullptr ? screen->availableGeometry().size() * kScreenShare : QSize(1024, 768);
  // Counted in a pass of its own, because the height share of each table depends on how many are
  // shown.
  int shownTables = 0;
  for (QTreeWidget* tree : {m_pFunctions, m_pExports}) shownTables += tree->isHidden() ? 0 : 1;
  for (QTreeWidget* tree : {m_pFunctions, m_pExports}) {
    if (tree->isHidden()) continue;
    // Room for the vertical scroll bar is always included, so that it does not cover part of the
    // last column when it appears.
    int width = 2 * tree->frameWidth() + tree->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < tree->columnCount(); ++c) {
      tree->resizeColumnToContents(c);
      width += tree->columnWidth(c);
    }
    // An empty table has no first row to measure, so the font height plus 2 pixels stands in, and
    // is also the least a row counts for.
    const int rowHeight = std::max(tree->fontMetrics().height() + 2,
                                   tree->topLevelItemCount() > 0 ? tree->sizeHintForRow(0) : 0);
    const int rows = std::max(kMinRows, VisibleRows(*tree));
    // With a 1-pixel frame, a 24-pixel header and 20-pixel rows, 200 rows need 2 + 24 + 4000 =
    // 4026 pixels, and a single row is counted as three: 2 + 24 + 60 = 86.
    const int height = 2 * tree->frameWidth() + tree->header()->sizeHint().height() + rows * rowHeight;
    // A short list gets a table just its size; a long one scrolls in its share of the screen.
    tree->setMinimumSize(std::min(width, cap.width()), std::min(height, cap.height() / (shownTables + 1)));
    // The user can enlarge a table up to its full content but not beyond. Its minimum is limited
    // to a share: with a cap of 884 and two tables, 884 / 3 = 294 pixels each, the extra part
    // being left for the labels and buttons.
    tree->setMaximumHeight(height);
  }
  // The text does not wrap, so by itself the label would demand the width of its longest line. An
  // explicit minimum replaces that demand and keeps a long path within the cap.
  m_pInfo->setMinimumWidth(std::min(m_pInfo->sizeHint().width(), cap.width()));
  // Asked for last, since the hint is computed from the minimum sizes set above.
  const QSize wanted = sizeHint();
  resize(std::min(wanted.width(), cap.width()), std::min(wanted.height(), cap.height()));
}

// With no selection both strings stay empty, and the dialog then describes the document itself.
void ShowModuleDetails(QWidget* parent, const CVelkinView& view) {
  CString module, path;
  if (view.Selection() >= 0) view.LookupSelectedEntry(module, path);
  // An optional lets the dialog be built inside the inner block and outlive it. The files are read
  // during construction, under the wait cursor, and the hourglass object is gone before exec
  // starts taking input.
  std::optional<CModuleDetailsDlg> dialog;
  {
    CHourglass hourglass;
    dialog.emplace(parent, view.GetDocument(), module, path);
  }
  dialog->exec();
}
