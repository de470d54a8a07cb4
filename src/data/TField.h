// TField: one field of an open data set: a column of its result with name, kind, display
// settings and the conversions between its value and the texts a user sees and types.
// Fields are made and owned by their data set at open and destroyed at close; never keep a
// pointer past the data set's activeChanged notice. User-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/engine.h"

class TDataSet;
class TDataLink;

enum TFieldType {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftOle,
  ftLinkedOle,
  ftTypedBinary,
  ftLargeint,
};

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// A field's value: no value, a whole number, a float, a text or bytes (engine::Value).
using TValue = engine::Value;

class TField {
 public:
  virtual ~TField();
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  TDataSet* dataSet() const { return dataSet_; }
  const std::string& fieldName() const { return fieldName_; }
  TFieldType dataType() const { return dataType_; }
  int fieldNo() const { return fieldNo_; }  // the column in the result, from 1
  int size() const { return size_; }        // characters, for text; else 0
  int precision() const { return precision_; }
  bool required() const { return required_; }
  bool readOnly() const { return readOnly_; }
  void setReadOnly(bool on) { readOnly_ = on; }
  // Not read-only and the data set can be modified.
  bool canModify() const;

  // Display settings: changing one while the data set is open sends layoutChanged.
  const std::string& displayLabel() const { return displayLabel_; }
  void setDisplayLabel(std::string label);
  int displayWidth() const { return displayWidth_; }  // characters
  void setDisplayWidth(int width);
  TAlignment alignment() const { return alignment_; }
  void setAlignment(TAlignment alignment);
  bool visible() const { return visible_; }
  void setVisible(bool visible);
  // Place in the data set's field order, from 0; setIndex moves the field there.
  int index() const;
  void setIndex(int index);

  // Bytes and the large-object kinds (blob, memo, graphic...) are blobs.
  bool isBlob() const;
  // Whether the value can be shown and typed as text: false for bytes and blobs; such a field
  // shows its kind name as "(Memo)" when empty, "(MEMO)" when it holds a value.
  bool hasTextForm() const;
  // Whether a character may be typed into this field (digits and signs for numbers...).
  bool isValidChar(char32_t c) const;

  // --- The current record of the data set ---
  bool isNull() const;
  const TValue& value() const;
  std::string displayText() const;  // the text shown; empty without a value
  std::string editText() const;     // the text offered for typing (currency: fixed-point)
  std::string asString() const;     // the display text, except that blobs give their bytes
  std::int64_t asInteger() const;   // 0 without a value
  double asFloat() const;           // 0 without a value
  bool asBoolean() const;           // false without a value

  // --- Any row of a data link's run, without moving the current record ---
  // `row` counts from 0 within link.recordCount(); the link's activeRecord() row is the current
  // record (with its unsaved changes). Outside the filled rows: no value, empty text.
  bool isNull(const TDataLink& link, int row) const;
  const TValue& value(const TDataLink& link, int row) const;
  std::string displayText(const TDataLink& link, int row) const;
  std::string editText(const TDataLink& link, int row) const;

  // --- Writing the current record ---
  // Each fails with "<name>: Dataset not in edit or insert mode" outside edit and insert, and
  // with "Field '<field>' cannot be modified" for a read-only field. On success the data set is
  // modified and its links receive recordChanged(this).
  // setText converts typed text by the field's kind and fails with the kind's message when it
  // does not fit (EDatabaseError, no data set name). An empty text clears the value, except for
  // text fields, which store an empty text; text is cut to size() characters.
  void setText(std::string_view text);
  void setValue(TValue value);  // stores a value as it is (no conversion, no check of kind)
  void clear();                 // no value
  void setAsInteger(std::int64_t v) { setValue(TValue(v)); }
  void setAsFloat(double v) { setValue(TValue(v)); }
  void setAsBoolean(bool v) { setValue(TValue(std::int64_t(v ? 1 : 0))); }
  void setAsString(std::string v) { setText(v); }

  // Asks the links to give input focus to this field's control (focusControl notice).
  void focusControl();

 protected:
  TField(TDataSet* dataSet, const engine::ColumnDesc& column, TFieldType type, int fieldNo);
  // The kind's conversions, value to text and typed text to value.
  virtual std::string textOf(const TValue& value, bool editing) const;
  virtual TValue parse(std::string_view text) const;

  void setDefaultLayout(int displayWidth, TAlignment alignment);
  int scale() const { return scale_; }

 private:
  friend class TDataSet;
  void setName(std::string name) {
    fieldName_ = std::move(name);
    displayLabel_ = fieldName_;
  }
  void checkWritable() const;
  void writeValue(TValue value);

  TDataSet* dataSet_;
  std::string fieldName_;
  std::string displayLabel_;
  TFieldType dataType_;
  int fieldNo_;
  int size_ = 0;
  int precision_ = 0;
  int scale_ = 0;
  bool required_ = false;
  bool readOnly_ = false;
  int displayWidth_ = 10;
  TAlignment alignment_ = taLeftJustify;
  bool visible_ = true;
};

// The name of a field kind as shown in brackets for fields without a text form ("Memo",
// "Blob", ...), and as used in messages; "Unknown" for others.
const char* fieldTypeName(TFieldType type);
