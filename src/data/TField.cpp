// TField: the kind-independent part of a field: settings, layout notices, reading the current
// record or a link's row, and writing with the data set's checks (see TField.h).
#include "data/TField.h"

#include <algorithm>

#include "data/DataSetImpl.h"
#include "data/Exceptions.h"
#include "data/FormatSettings.h"
#include "data/TDataSource.h"

namespace {
// One shared default-constructed TValue, the value clear() writes, returned by reference whenever
// no value can be read, so callers always get a valid reference.
const TValue& noValue() {
  static const TValue none;
  return none;
}
}  // namespace

// size_ is kept only for strings; an AutoInc column is never required and always read-only,
// whatever the column description says.
TField::TField(TDataSet* dataSet, const engine::ColumnDesc& column, TFieldType type, int fieldNo)
    : dataSet_(dataSet),
      fieldName_(column.name),
      displayLabel_(column.name),
      dataType_(type),
      fieldNo_(fieldNo),
      size_(type == ftString ? column.size : 0),
      precision_(column.precision),
      scale_(column.scale),
      required_(column.required && type != ftAutoInc),
      readOnly_(column.readOnly || type == ftAutoInc) {}

TField::~TField() = default;

// Both levels must allow it: a writable field of a result not opened live still cannot be
// modified.
bool TField::canModify() const {
  return !readOnly_ && dataSet_->canModify();
}

void TField::setDefaultLayout(int displayWidth, TAlignment alignment) {
  displayWidth_ = displayWidth;
  alignment_ = alignment;
}

// Each layout setter sends layoutChanged only when the value really changes and the data set is
// open.
void TField::setDisplayLabel(std::string label) {
  if (label == displayLabel_) return;
  displayLabel_ = std::move(label);
  if (dataSet_->active()) dataSet_->d_->sendLayoutChanged();
}

void TField::setDisplayWidth(int width) {
  if (width == displayWidth_) return;
  displayWidth_ = width;
  if (dataSet_->active()) dataSet_->d_->sendLayoutChanged();
}

void TField::setAlignment(TAlignment alignment) {
  if (alignment == alignment_) return;
  alignment_ = alignment;
  if (dataSet_->active()) dataSet_->d_->sendLayoutChanged();
}

void TField::setVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  if (dataSet_->active()) dataSet_->d_->sendLayoutChanged();
}

// The position in fieldOrder_, the display order, which setIndex changes; fieldNo_ stays the
// column number used to index records. Gives -1 once Close has cleared the order.
int TField::index() const {
  const auto& order = dataSet_->fieldOrder_;
  auto it = std::find(order.begin(), order.end(), this);
  return it == order.end() ? -1 : static_cast<int>(it - order.begin());
}

// Example: order A, B, C and B.setIndex(5): from is 1, index clamps to 2, B is erased and
// reinserted at the end, giving A, C, B.
void TField::setIndex(int index) {
  auto& order = dataSet_->fieldOrder_;
  const int from = this->index();
  if (from < 0) return;
  index = std::clamp(index, 0, static_cast<int>(order.size()) - 1);
  if (index == from) return;
  order.erase(order.begin() + from);
  order.insert(order.begin() + index, this);
  if (dataSet_->active()) dataSet_->d_->sendLayoutChanged();
}

bool TField::isBlob() const {
  switch (dataType_) {
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftOle:
    case ftLinkedOle:
    case ftTypedBinary:
      return true;
    default:
      return false;
  }
}

bool TField::hasTextForm() const {
  return !isBlob();
}

// Filters typed characters by kind; the decimal separator comes from the format settings, so with
// ',' a float accepts "1,5" but not "1.5". Kinds not listed accept any character.
bool TField::isValidChar(char32_t c) const {
  const bool digit = c >= U'0' && c <= U'9';
  const bool sign = c == U'+' || c == U'-';
  const char32_t separator = static_cast<unsigned char>(formatSettings().decimalSeparator);
  switch (dataType_) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
      return digit || sign;
    case ftFloat:
    case ftCurrency:
      return digit || sign || c == U'E' || c == U'e' || c == separator;
    case ftBCD:
      return digit || sign || c == separator;
    default:
      return true;
  }
}

// fieldNo_ counts from 1 into the current record buffer; an inactive set or a buffer shorter than
// fieldNo_ gives the empty value.
const TValue& TField::value() const {
  const auto& cur = dataSet_->d_->cur;
  if (!dataSet_->active() || fieldNo_ > static_cast<int>(cur.size())) return noValue();
  return cur[static_cast<size_t>(fieldNo_ - 1)];
}

bool TField::isNull() const {
  return std::holds_alternative<std::monostate>(value());
}
std::string TField::displayText() const {
  return textOf(value(), false);
}
std::string TField::editText() const {
  return textOf(value(), true);
}

// Bytes are copied byte for byte into the string, strings are returned as they are, and every
// other kind goes through textOf in its edit form.
std::string TField::asString() const {
  const TValue& v = value();
  if (const auto* bytes = std::get_if<engine::Bytes>(&v))
    return std::string(bytes->begin(), bytes->end());
  if (const auto* text = std::get_if<std::string>(&v)) return *text;
  return textOf(v, true);
}

// A double is truncated toward zero (2.9 gives 2, -2.9 gives -2); strings, bytes and null give 0.
std::int64_t TField::asInteger() const {
  const TValue& v = value();
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* f = std::get_if<double>(&v)) return static_cast<std::int64_t>(*f);
  return 0;
}

double TField::asFloat() const {
  const TValue& v = value();
  if (const auto* f = std::get_if<double>(&v)) return *f;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  return 0;
}

// Goes through asInteger, so 0.5 is false and 1.5 is true.
bool TField::asBoolean() const {
  return asInteger() != 0;
}

// The current record's row reads cur rather than the link's copy, so pending edits show on that
// row; other rows read rows_. A row outside the run, a link of another data set or an inactive
// link gives the empty value.
const TValue& TField::value(const TDataLink& link, int row) const {
  if (!link.active() || link.dataSet() != dataSet_ || row < 0 || row >= link.recordCount())
    return noValue();
  if (row == link.activeRecord()) return value();
  const engine::Record& rec = link.rows_[static_cast<size_t>(row)];
  if (fieldNo_ > static_cast<int>(rec.size())) return noValue();
  return rec[static_cast<size_t>(fieldNo_ - 1)];
}

bool TField::isNull(const TDataLink& link, int row) const {
  return std::holds_alternative<std::monostate>(value(link, row));
}

std::string TField::displayText(const TDataLink& link, int row) const {
  return textOf(value(link, row), false);
}

std::string TField::editText(const TDataLink& link, int row) const {
  return textOf(value(link, row), true);
}

void TField::setText(std::string_view text) {
  checkWritable();
  writeValue(parse(text));
}

void TField::setValue(TValue value) {
  checkWritable();
  writeValue(std::move(value));
}

void TField::clear() {
  setValue(TValue());
}

void TField::focusControl() {
  if (dataSet_->active()) dataSet_->d_->sendFocusControl(this);
}

// The state is checked before read-only; only the state message carries the "<name>: " prefix.
void TField::checkWritable() const {
  if (!dataSet_->editing()) dataSet_->databaseError("Dataset not in edit or insert mode");
  if (readOnly_) throw EDatabaseError("Field '" + fieldName_ + "' cannot be modified");
}

// Grows cur and changed to cover this field, marks it changed, sets modified_ and sends
// recordChanged naming this field, or null when copies also changed so every control repaints.
void TField::writeValue(TValue value) {
  auto& cur = dataSet_->d_->cur;
  if (fieldNo_ > static_cast<int>(cur.size())) cur.resize(static_cast<size_t>(fieldNo_));
  auto& changed = dataSet_->d_->changed;
  if (changed.size() < cur.size()) changed.resize(cur.size());
  // A result that names one table column twice holds one value in both copies: the last
  // change is the one written and shown.
  bool copies = false;
  if (const engine::Cursor* cursor = dataSet_->d_->cursor.get()) {
    const auto& columns = cursor->columns();
    const auto root = [&](std::size_t i) {
      return i < columns.size() && columns[i].copyOf >= 0
                 ? static_cast<std::size_t>(columns[i].copyOf)
                 : i;
    };
    // root maps a column to the one it copies. Example: column 2 has copyOf 0; writing field 3
    // gives own 0, and the loop also writes cur[0]; writing field 1 likewise writes cur[2].
    const std::size_t own = root(static_cast<size_t>(fieldNo_ - 1));
    for (std::size_t i = 0; i < columns.size() && i < cur.size(); ++i)
      if (i != static_cast<size_t>(fieldNo_ - 1) && root(i) == own) {
        cur[i] = value;
        changed[i] = true;
        copies = true;
      }
  }
  // The own slot is written last, so the copies above get the value before it is moved.
  cur[static_cast<size_t>(fieldNo_ - 1)] = std::move(value);
  changed[static_cast<size_t>(fieldNo_ - 1)] = true;
  dataSet_->modified_ = true;
  dataSet_->d_->sendRecordChanged(copies ? nullptr : this);
}

// This base form gives text only for strings and ignores the editing flag; any other kind shows
// empty.
std::string TField::textOf(const TValue& value, bool /*editing*/) const {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return {};
}

// The base parse keeps the typed text as a string value.
TValue TField::parse(std::string_view text) const {
  return TValue(std::string(text));
}

// Unlisted values give "Unknown".
const char* fieldTypeName(TFieldType type) {
  switch (type) {
    case ftString:
      return "String";
    case ftSmallint:
      return "Smallint";
    case ftInteger:
      return "Integer";
    case ftWord:
      return "Word";
    case ftBoolean:
      return "Boolean";
    case ftFloat:
      return "Float";
    case ftCurrency:
      return "Currency";
    case ftBCD:
      return "BCD";
    case ftDate:
      return "Date";
    case ftTime:
      return "Time";
    case ftDateTime:
      return "DateTime";
    case ftBytes:
      return "Bytes";
    case ftVarBytes:
      return "VarBytes";
    case ftAutoInc:
      return "AutoInc";
    case ftBlob:
      return "Blob";
    case ftMemo:
      return "Memo";
    case ftGraphic:
      return "Graphic";
    case ftFmtMemo:
      return "FmtMemo";
    case ftOle:
      return "Ole";
    case ftLinkedOle:
      return "LinkedOle";
    case ftTypedBinary:
      return "TypedBinary";
    case ftLargeint:
      return "Largeint";
    default:
      return "Unknown";
  }
}
