// Fields: kinds, default layout, the texts shown and offered for typing, and typed text
// converted or refused with its kind's message. One table per kind.
#include <gtest/gtest.h>

#include "data/Exceptions.h"
#include "data/FormatSettings.h"
#include "support/MemResult.h"

namespace {

using K = engine::FieldKind;

// Only AutoInc columns are made read-only, which is why Keyyy later refuses writing while every
// other field can be modified.
engine::ColumnDesc column(const char* name, K kind, int size = 0, int precision = 0) {
  engine::ColumnDesc c;
  c.name = name;
  c.kind = kind;
  c.size = size;
  c.precision = precision;
  c.readOnly = kind == K::AutoInc;
  return c;
}

// Format settings are process-wide, so SetUp and TearDown both reset them to defaults; tests that
// switch separators or currency layout then cannot leak into the next test.
class FieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setFormatSettings(TFormatSettings{});
    table.columns = {
        column("Keyyy", K::AutoInc), column("Note", K::SmallInt),  column("N", K::Integer),
        column("Big", K::LargeInt),  column("F", K::Float),        column("Price", K::Currency),
        column("Dec", K::Bcd, 0, 8), column("Camera", K::Boolean), column("Model", K::String, 5),
        column("D", K::Date),        column("T", K::Time),         column("DT", K::DateTime),
        column("Memo", K::Memo),     column("Pic", K::Blob),       column("Odd", K::Unknown)};
    // The one record is sized to the column count, and the data set is put in edit mode because
    // writing a field outside edit or insert mode throws, as WritingChecksStateAndReadOnly shows
    // after Cancel.
    table.records.push_back(engine::Record(table.columns.size()));
    dataSet = std::make_unique<MemDataSet>(table);
    dataSet->Open();
    dataSet->Edit();
  }
  void TearDown() override { setFormatSettings(TFormatSettings{}); }

  struct Typed {
    const char* text;
    // Only checked for refused text, where it must equal the exception's message exactly.
    const char* shown;  // display text after typing; null when the text is refused
    const char* message = "";
  };
  // Clears the field before each case so an accepted value cannot mask a later refusal. A case
  // with a non-null shown must not throw, and a case with null shown must throw EDatabaseError.
  // The ASSERTs stop only this helper, not the calling test.
  void expectTyping(const char* fieldName, std::initializer_list<Typed> cases) {
    TField* field = dataSet->fieldByName(fieldName);
    for (const Typed& c : cases) {
      SCOPED_TRACE(std::string(fieldName) + " <- '" + c.text + "'");
      field->clear();
      try {
        field->setText(c.text);
        ASSERT_NE(c.shown, nullptr) << "accepted";
        EXPECT_EQ(field->displayText(), c.shown);
      } catch (const EDatabaseError& e) {
        ASSERT_EQ(c.shown, nullptr) << e.message();
        EXPECT_EQ(e.message(), c.message);
      }
    }
  }

  MemTable table;
  std::unique_ptr<MemDataSet> dataSet;
};

TEST_F(FieldsTest, KindsLayoutAndUnshownColumns) {
  struct Case {
    const char* name;
    TFieldType type;
    int width;
    TAlignment alignment;
  };
  const Case cases[] = {
      {"Keyyy", ftAutoInc, 10, taRightJustify}, {"Note", ftSmallint, 10, taRightJustify},
      {"N", ftInteger, 10, taRightJustify},     {"Big", ftLargeint, 15, taRightJustify},
      {"F", ftFloat, 10, taRightJustify},       {"Price", ftCurrency, 10, taRightJustify},
      {"Dec", ftBCD, 9, taRightJustify},        {"Camera", ftBoolean, 5, taLeftJustify},
      {"Model", ftString, 5, taLeftJustify},    {"D", ftDate, 10, taLeftJustify},
      {"T", ftTime, 10, taLeftJustify},         {"DT", ftDateTime, 18, taLeftJustify},
      {"Memo", ftMemo, 10, taLeftJustify},      {"Pic", ftBlob, 10, taLeftJustify},
  };
  // The fixture defines 15 columns, but the Unknown one is skipped, leaving 14 fields. Numeric
  // kinds are right-justified and the rest left-justified. Model's width equals its size of 5, and
  // Dec's precision 8 gives width 9.
  ASSERT_EQ(dataSet->fieldCount(), 14);  // the column of unknown kind gets no field
  EXPECT_EQ(dataSet->findField("Odd"), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TField* f = dataSet->fieldByName(c.name);
    EXPECT_EQ(f->dataType(), c.type);
    EXPECT_EQ(f->displayWidth(), c.width);
    EXPECT_EQ(f->alignment(), c.alignment);
    EXPECT_EQ(f->displayLabel(), c.name);
    EXPECT_TRUE(f->visible());
  }
  EXPECT_TRUE(dataSet->fieldByName("Keyyy")->readOnly());
  EXPECT_FALSE(dataSet->fieldByName("Keyyy")->canModify());
  EXPECT_TRUE(dataSet->fieldByName("Model")->canModify());
  EXPECT_FALSE(dataSet->fieldByName("Memo")->hasTextForm());
  EXPECT_TRUE(dataSet->fieldByName("Camera")->hasTextForm());
}

TEST_F(FieldsTest, Logical) {
  // Any case-insensitive prefix of "true" or "false" is accepted ("Tr", "FA"), while text longer
  // than the word ("truer") or matching neither word is refused.
  expectTyping("Camera",
               {{"f", "False"},
                {"FA", "False"},
                {"false", "False"},
                {"t", "True"},
                {"Tr", "True"},
                {"TRUE", "True"},
                {"", ""},
                {"x", nullptr, "'x' is not a valid boolean value for field 'Camera'"},
                {"truer", nullptr, "'truer' is not a valid boolean value for field 'Camera'"}});
  // The last case cleared the field and was then refused, so a refused text leaves the field null
  // rather than writing anything.
  EXPECT_TRUE(dataSet->fieldByName("Camera")->isNull());
}

TEST_F(FieldsTest, SmallInteger) {
  // "40000" parses as an integer but lies outside the 16-bit range, so it gets the range message.
  // Text that is not a whole number, including a decimal or a doubled sign, gets the "not a valid
  // integer" message instead.
  expectTyping(
      "Note",
      {{"40000", nullptr,
        "40000 is not a valid value for field 'Note'. The allowed range is -32768 to 32767"},
       {"-32768", "-32768"},
       {"+12", "12"},
       {"", ""},
       {"12a", nullptr, "'12a' is not a valid integer value for field 'Note'"},
       {"1.5", nullptr, "'1.5' is not a valid integer value for field 'Note'"},
       {"+-1", nullptr, "'+-1' is not a valid integer value for field 'Note'"}});
}

TEST_F(FieldsTest, IntegerAndLargeInteger) {
  // 2147483648 is one past the 32-bit maximum, and its range message prints the value and limits
  // with six significant digits. The 20-digit text does not fit even 64 bits and is refused as not
  // an integer. Big takes the 64-bit minimum.
  expectTyping("N", {{"2147483647", "2147483647"},
                     {"2147483648", nullptr,
                      "2.14748e+09 is not a valid value for field 'N'. The allowed range is "
                      "-2.14748e+09 to 2.14748e+09"},
                     {"99999999999999999999", nullptr,
                      "'99999999999999999999' is not a valid integer value for field 'N'"}});
  expectTyping("Big", {{"-9223372036854775808", "-9223372036854775808"}});
}

TEST_F(FieldsTest, FloatInTheLocaleNotation) {
  // Floats are shown with at most 15 significant digits: 123456789012345678 becomes
  // 1.23456789012346E17. With the default '.' separator, a comma is refused.
  expectTyping("F", {{"1.5", "1.5"},
                     {"-2.5e3", "-2500"},
                     {"1E20", "1E20"},
                     {"0.1", "0.1"},
                     {"123456789012345678", "1.23456789012346E17"},
                     {"", ""},
                     {"1,5", nullptr, "'1,5' is not a valid floating point value for field 'F'"},
                     {"abc", nullptr, "'abc' is not a valid floating point value for field 'F'"}});
  // Switching the decimal separator to ',' reverses which of "1,5" and "1.5" is accepted.
  TFormatSettings comma;
  comma.decimalSeparator = ',';
  setFormatSettings(comma);
  expectTyping("F", {{"1,5", "1,5"},
                     {"1.5", nullptr, "'1.5' is not a valid floating point value for field 'F'"}});
  TField* f = dataSet->fieldByName("F");
  f->setAsFloat(0.1 + 0.2);
  // 0.1 + 0.2 is 0.30000000000000004 as a double, which rounds to 0.3 at 15 digits and is then
  // shown with the comma separator.
  EXPECT_EQ(f->displayText(), "0,3");  // 15 significant digits
}

TEST_F(FieldsTest, CurrencyShownInTheLocaleFormatAndEditedFixed) {
  TField* price = dataSet->fieldByName("Price");
  struct Case {
    TFormatSettings fs;
    double value;
    const char* shown;
    const char* edited;
  };
  TFormatSettings uk;
  uk.decimalSeparator = ',';
  uk.thousandSeparator = "\u00a0";
  uk.currencyString = "грн.";
  uk.currencyFormat = 3;
  uk.negCurrFormat = 8;
  // displayText uses the currency layout, symbol and thousand separator with two decimals.
  // editText drops the symbol and thousand separator but keeps the decimal separator, so
  // 1234567.891 edits as 1234567.89.
  const Case cases[] = {
      {TFormatSettings{}, 1234.5, "$1,234.50", "1234.50"},
      {TFormatSettings{}, -5, "-$5.00", "-5.00"},
      {TFormatSettings{}, 1234567.891, "$1,234,567.89", "1234567.89"},
      {uk, 1234.5, "1\u00a0234,50 грн.", "1234,50"},
      {uk, -0.25, "-0,25 грн.", "-0,25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    setFormatSettings(c.fs);
    price->setAsFloat(c.value);
    EXPECT_EQ(price->displayText(), c.shown);
    EXPECT_EQ(price->editText(), c.edited);
  }
  // Reset so the typed "500" is shown with the default "$" layout.
  setFormatSettings(TFormatSettings{});
  expectTyping("Price",
               {{"500", "$500.00"},
                {"x", nullptr, "'x' is not a valid floating point value for field 'Price'"}});
}

TEST_F(FieldsTest, TextIsCutToItsSizeAndEmptyTextIsStored) {
  // The size limit counts characters, not bytes: "Тарвелін" keeps its first five Cyrillic letters.
  expectTyping("Model", {{"abcdefgh", "abcde"}, {"Тарвелін", "Тарве"}, {"", ""}});
  // Empty text is stored as an empty string, unlike the numeric and logical fields, where it
  // remains null.
  EXPECT_FALSE(dataSet->fieldByName("Model")->isNull());
}

TEST_F(FieldsTest, DatesAndTimes) {
  // 2024 is a leap year and 2023 is not; "24:00" is out of range. A date alone typed into a
  // date-time field gets midnight.
  expectTyping("D", {{"2024-02-29", "2024-02-29"},
                     {"2023-02-29", nullptr, "'2023-02-29' is not a valid date"},
                     {"", ""}});
  expectTyping("T", {{"09:30", "09:30:00"}, {"24:00", nullptr, "'24:00' is not a valid time"}});
  expectTyping("DT", {{"2024-01-02 03:04:05", "2024-01-02 03:04:05"},
                      {"2024-01-02", "2024-01-02 00:00:00"},
                      {"2024-01-02x", nullptr, "'2024-01-02x' is not a valid date and time"}});
}

TEST_F(FieldsTest, BlobsShowTheirKindName) {
  TField* memo = dataSet->fieldByName("Memo");
  TField* pic = dataSet->fieldByName("Pic");
  EXPECT_EQ(memo->displayText(), "(Memo)");
  EXPECT_EQ(pic->displayText(), "(Blob)");
  memo->setText("long text");
  pic->setText("\x01\x02");
  // Blob fields show their kind name, in mixed case while empty and upper case once they hold
  // data. asString still returns the stored text.
  EXPECT_EQ(memo->displayText(), "(MEMO)");
  EXPECT_EQ(pic->displayText(), "(BLOB)");
  EXPECT_EQ(memo->asString(), "long text");
}

TEST_F(FieldsTest, CharactersAcceptedWhileTyping) {
  struct Case {
    const char* field;
    const char32_t* accepted;
    const char32_t* refused;
  };
  // Integer kinds accept only signs and digits. Float and Currency add the exponent letters and
  // '.', but not ',' under the default settings. BCD accepts '.' but no exponent. String and
  // Boolean fields accept any character listed.
  const Case cases[] = {
      {"Note", U"+-0123456789", U"eE.,a "},
      {"Big", U"+-09", U"eE."},
      {"F", U"+-09eE.", U",a "},
      {"Price", U"+-09eE.", U",$"},
      {"Dec", U"+-09.", U"eE,"},
      {"Model", U"aZ .,Ї€", U""},
      {"Camera", U"xyz", U""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    TField* f = dataSet->fieldByName(c.field);
    for (const char32_t* p = c.accepted; *p; ++p) EXPECT_TRUE(f->isValidChar(*p)) << int(*p);
    for (const char32_t* p = c.refused; *p; ++p) EXPECT_FALSE(f->isValidChar(*p)) << int(*p);
  }
}

TEST_F(FieldsTest, WritingChecksStateAndReadOnly) {
  // The catch checks the read-only message and rethrows, so EXPECT_THROW still checks the
  // exception type.
  EXPECT_THROW(
      {
        try {
          dataSet->fieldByName("Keyyy")->setText("5");
        } catch (const EDatabaseError& e) {
          EXPECT_EQ(e.message(), "Field 'Keyyy' cannot be modified");
          throw;
        }
      },
      EDatabaseError);
  // Cancel leaves edit mode, so the next write fails with a state message prefixed by the data
  // set's name.
  dataSet->Cancel();
  try {
    dataSet->fieldByName("Model")->setText("x");
    FAIL() << "wrote outside edit";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.message(), "Query1: Dataset not in edit or insert mode");
  }
}

}  // namespace
