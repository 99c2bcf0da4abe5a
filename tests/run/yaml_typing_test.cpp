// The settings document's YAML 1.1 typing and tree building.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/failure.h"
#include "run/settings.h"

namespace quarrow::run {
namespace {

using T = Node::Type;

// Rows of text, null and timestamp type leave number at 0, and the test does not compare it for
// them.
struct TypingCase {
  const char* value;  // as written after "v: "
  T type;
  double number = 0;  // the integer, floating or boolean (1/0) value, where there is one
};

// The reference is to what find points at, so a caller keeps the document in a variable or
// finishes with the value in the same expression.
const Node& value_of(const Node& doc) {
  const Node* v = doc.find("v");
  EXPECT_NE(v, nullptr);
  return *v;
}

TEST(YamlTyping, PlainAndTaggedScalars) {
  // Sexagesimal rows read colon-separated groups in base 60: 190:20:30 is 190*3600 + 20*60 + 30 =
  // 685230, and -1:30.5 is -(60 + 30.5) = -90.5. 1:60 stays text because 60 is no base-60 digit,
  // as 08 does because 8 is no octal one. Quotes make a value text unless a tag says otherwise.
  const TypingCase cases[] = {
      // Booleans: six words in lower, Capital and UPPER spelling only.
      {"yes", T::boolean, 1}, {"Yes", T::boolean, 1}, {"YES", T::boolean, 1},
      {"no", T::boolean, 0}, {"No", T::boolean, 0}, {"NO", T::boolean, 0},
      {"true", T::boolean, 1}, {"True", T::boolean, 1}, {"TRUE", T::boolean, 1},
      {"false", T::boolean, 0}, {"False", T::boolean, 0}, {"FALSE", T::boolean, 0},
      {"on", T::boolean, 1}, {"On", T::boolean, 1}, {"ON", T::boolean, 1},
      {"off", T::boolean, 0}, {"Off", T::boolean, 0}, {"OFF", T::boolean, 0},
      {"yEs", T::text}, {"oN", T::text}, {"y", T::text}, {"n", T::text},
      {"\"YES\"", T::text}, {"'yes'", T::text}, {"|\n  yes", T::text},
      // Integers: decimal, separators, signs, octal, hex, binary, sexagesimal.
      {"0", T::integer, 0}, {"12", T::integer, 12}, {"-12", T::integer, -12}, {"+12", T::integer, 12},
      {"1_000", T::integer, 1000}, {"017", T::integer, 15}, {"0x1F", T::integer, 31}, {"0x_ff", T::integer, 255},
      {"0b101", T::integer, 5}, {"-0b101", T::integer, -5}, {"1:20", T::integer, 80},
      {"-1:20", T::integer, -80}, {"190:20:30", T::integer, 685230},
      {"9223372036854775807", T::integer, 9223372036854775807.0},
      {"-9223372036854775808", T::integer, -9223372036854775808.0},
      {"99999999999999999999", T::integer, 0},  // a number, too large for its value to be kept
      {"08", T::text}, {"0b2", T::text}, {"0xG", T::text}, {"1:60", T::text}, {"12abc", T::text}, {"'12'", T::text},
      // Floats: the 1.1 forms need a point; an exponent needs its sign.
      {"1.5", T::floating, 1.5}, {".5", T::floating, 0.5}, {"-.5", T::floating, -0.5}, {"+1.5", T::floating, 1.5},
      {"1.", T::floating, 1}, {"1.0e+3", T::floating, 1000}, {"1.5E-1", T::floating, 0.15},
      {"1_000.5", T::floating, 1000.5}, {"1:30.5", T::floating, 90.5}, {"-1:30.5", T::floating, -90.5},
      {".inf", T::floating, std::numeric_limits<double>::infinity()},
      {"-.Inf", T::floating, -std::numeric_limits<double>::infinity()},
      {"+.INF", T::floating, std::numeric_limits<double>::infinity()},
      {"1e3", T::text}, {"1.0e3", T::text}, {".", T::text}, {"-.", T::text}, {"1.2.3", T::text},
      {".infinity", T::text}, {"-.nan", T::text}, {"\"1.5\"", T::text},
      // Null.
      {"", T::null}, {"~", T::null}, {"null", T::null}, {"Null", T::null}, {"NULL", T::null},
      {"nULL", T::text}, {"''", T::text},
      // Timestamps: the date form and the full form.
      {"2024-06-05", T::timestamp}, {"2001-12-14t21:59:43.10-05:00", T::timestamp},
      {"2001-12-14 21:59:43.10 -5", T::timestamp}, {"2001-12-15T02:59:43.1Z", T::timestamp},
      {"2001-12-15 2:59:43.10", T::timestamp}, {"2024-6-5", T::text}, {"2024-06-05T", T::text},
      {"\"2024-06-05\"", T::text},
      // Text.
      {"LIVE", T::text}, {"hello world", T::text}, {"C:\\Sage\\lookup.xlsx", T::text},
      // Standard tags.
      {"!!str 123", T::text}, {"!!str yes", T::text}, {"! 123", T::text}, {"!!int \"12\"", T::integer, 12},
      {"!!float 1", T::floating, 1}, {"!!float 2.5", T::floating, 2.5}, {"!!bool \"on\"", T::boolean, 1},
      {"!!null x", T::null}, {"!!timestamp 2024-06-05", T::timestamp},
      {"!<tag:yaml.org,2002:int> 7", T::integer, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("v: ") + c.value);
    // The value goes in as raw YAML, so the row that starts with | becomes a block scalar whose
    // content sits indented under v.
    const Node doc = parse_yaml(std::string("v: ") + c.value + "\n");
    const Node& v = value_of(doc);
    EXPECT_EQ(v.type(), c.type);
    if (c.type == T::integer) {
      // Both sides are compared as doubles, since one field serves three types;
      // 9223372036854775807 rounds to 2^63 on each side.
      EXPECT_EQ(double(v.integer()), c.number);
    } else if (c.type == T::floating) {
      EXPECT_EQ(v.floating(), c.number);
    } else if (c.type == T::boolean) {
      EXPECT_EQ(v.boolean(), c.number != 0);
    }
  }
}

// These stand apart from the table because NaN is unequal even to itself, so an EXPECT_EQ on the
// number could not hold.
TEST(YamlTyping, NanFormsAreFloats) {
  for (const char* text : {".nan", ".NaN", ".NAN"}) {
    const Node doc = parse_yaml(std::string("v: ") + text);
    EXPECT_EQ(value_of(doc).type(), T::floating) << text;
    EXPECT_TRUE(std::isnan(value_of(doc).floating())) << text;
  }
}

TEST(YamlTyping, LongPlainScalarsAreTypedInOnePass) {
  const std::string digits(30'000, '1');
  std::string sexagesimal = "1";
  for (int i = 0; i < 10'000; ++i) sexagesimal += ":30";
  // The text rows are spoilt only by their last character, so a matcher has to read to the end
  // before it can rule a number or a timestamp out; going over the text again from many positions
  // would show as a very slow test.
  const std::pair<std::string, T> cases[] = {
      {digits, T::integer},                    // too large for its value to be kept
      {"-" + digits, T::integer},
      {"0x" + std::string(30'000, 'f'), T::integer},
      {"0" + std::string(30'000, '_'), T::integer},
      {sexagesimal, T::integer},
      {digits + ".5", T::floating},
      {"." + digits + "e+10", T::floating},
      {sexagesimal + ".5", T::floating},
      {digits + "x", T::text},
      {digits + ".5.", T::text},
      {"2024-06-05T12:00:00." + digits, T::timestamp},
      {"2024-06-05T12:00:00." + digits + "Q", T::text},
  };
  for (const auto& [text, type] : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    const Node doc = parse_yaml("v: " + text + "\n");
    EXPECT_EQ(value_of(doc).type(), type);
    EXPECT_EQ(value_of(doc).scalar(), text);
  }
  // An integer too large to keep reads as 0, not as a clamped or wrapped value. The temporary
  // document lives to the end of the full expression, so the reference from value_of holds for the
  // call.
  EXPECT_EQ(value_of(parse_yaml("v: " + digits)).integer(), 0);
}

// scalar() gives the source spelling whatever type was resolved, so 0x1F is not turned into 31;
// text() gives the content without its quotes and throws for c, which resolves to a boolean.
TEST(YamlTyping, ScalarKeepsItsTextAsWritten) {
  const Node doc = parse_yaml("a: 0x1F\nb: \"quoted text\"\nc: YES\n");
  EXPECT_EQ(doc.find("a")->scalar(), "0x1F");
  EXPECT_EQ(doc.find("b")->text(), "quoted text");
  EXPECT_EQ(doc.find("c")->scalar(), "YES");
  EXPECT_THROW(doc.find("c")->text(), Failure);
}

TEST(YamlParse, DocumentsThatFail) {
  // Each row has to fail by itself. A standard tag on text that does not fit it fails here, unlike
  // !!null in the typing table, which takes x.
  const char* cases[] = {
      "v: !!int abc\n",            // text that is no int
      "v: !!bool maybe\n",
      "v: !!float abc\n",
      "v: !!timestamp yesterday\n",
      "v: !local x\n",             // a type of the document's own
      "v: !!python/object x\n",
      "v: !!binary aGk=\n",
      "v: !!map [1, 2]\n",
      "v: \"unterminated\n",
      "a: [1, 2\n",
      "a: b\n c: d\n  - e\n",
      "v: *missing\n",
      "? [a, b]\n: c\n",           // a collection as key
      "--- a\n--- b\n",            // two documents
      "v: \xff\n",                // not UTF-8
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parse_yaml(text), Failure);
  }
}

TEST(YamlParse, ParserTextNamesThePlace) {
  try {
    parse_yaml("A: 1\nB: \"open\n");
    FAIL() << "no failure";
  } catch (const Failure& f) {
    EXPECT_NE(std::string(f.what()).find("line "), std::string::npos) << f.what();
  }
}

// Bytes that are not text are reported where they are, not at the start.
TEST(YamlParse, UnreadableBytesAreReportedAtTheirLineAndColumn) {
  const struct {
    const char* text;
    const char* place;
  } cases[] = {
      {"\xff: 1\n", "line 1, column 1"},
      {"A: 1\nB: 2\nC: x\xff\n", "line 3, column 5"},
      {"A: 1\r\nB: \"\xc3\xa9\xc3\n", "line 2, column 7"},  // after an e-acute, a character cut short by the line end
      {"A: 1\rB: 2\rC: \x01\n", "line 3, column 4"},           // a control character, lines ended by CR
      {"A:\n  - one\n  - t\x7fo\n", "line 3, column 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse_yaml(c.text);
      FAIL() << "no failure";
    } catch (const Failure& f) {
      // Matching at the end pins the whole number: a plain search for "column 4" would also accept
      // column 40.
      EXPECT_TRUE(std::string(f.what()).ends_with(std::string(" at ") + c.place)) << "got: " << f.what();
    }
  }
}

// A byte-order mark before the document is no column: every failure names
// the place that it names without one.
TEST(YamlParse, PlacesCountFromAfterAByteOrderMark) {
  // The documents fail by undecodable bytes, by a control character or by broken syntax, so the
  // mark has to be discounted for each kind. The last one fails on its second line, which the mark
  // must not shift either.
  for (const char* text : {"\xff: 1\n", "A: x\xff\n", "A: \x01\n", "A: b: c\n", "A: 'open\nB: 2\n", "A: [1, 2\n",
                           "A: 1\nB: x\xff\n"}) {
    SCOPED_TRACE(text);
    const auto failure = [](const std::string& document) {
      try {
        parse_yaml(document);
      } catch (const Failure& f) {
        return std::string(f.what());
      }
      return std::string("no failure");
    };
    const std::string plain = failure(text);
    // Without this, two documents that both parsed would compare equal and pass.
    EXPECT_NE(plain, "no failure");
    EXPECT_EQ(failure("\xEF\xBB\xBF" + std::string(text)), plain);
  }
}

// A key given twice in one mapping: the later value is taken, as before, and
// a warning names the key and both lines. Keys that a merge brings in are
// meant to be replaced and say nothing.
TEST(YamlParse, AKeyGivenTwiceInOneMappingIsWarnedAbout) {
  std::vector<std::string> warnings;
  const Node doc = parse_yaml(
      "DEFAULTCONFIG: LIVE\n"
      "base: &b {DSN: Sage, PREFIX: a}\n"
      "CONFIGS:\n"
      "  LIVE: {<<: *b, PREFIX: b}\n"
      "  TEST: {DSN: one}\n"
      "  TEST: {DSN: two, UID: x, UID: y}\n"
      "DEFAULTCONFIG: TEST\n",
      &warnings);
  EXPECT_EQ(doc.find("DEFAULTCONFIG")->text(), "TEST");
  EXPECT_EQ(doc.find("CONFIGS")->find("TEST")->find("DSN")->text(), "two");
  EXPECT_EQ(doc.find("CONFIGS")->find("TEST")->find("UID")->text(), "y");
  EXPECT_EQ(doc.find("CONFIGS")->find("LIVE")->find("PREFIX")->text(), "b");
  // The whole list is compared, so an extra warning fails too. An inner mapping reports before the
  // one around it: UID inside TEST, then TEST inside CONFIGS, then the top-level DEFAULTCONFIG.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "the key UID is given twice in one mapping, at line 6 and at line 6: the later one is used",
                          "the key TEST is given twice in one mapping, at line 5 and at line 6: the later one is used",
                          "the key DEFAULTCONFIG is given twice in one mapping, at line 1 and at line 7: the later one is used"}));
}

TEST(YamlParse, MappingsKeepOrderAndLaterDuplicateWins) {
  const Node doc = parse_yaml("B: 1\nA: 2\nB: three\nC: 4\n");
  ASSERT_TRUE(doc.is_mapping());
  ASSERT_EQ(doc.entries().size(), 3u);
  EXPECT_EQ(doc.entries()[0].first, "B");
  EXPECT_EQ(doc.entries()[0].second.text(), "three");
  EXPECT_EQ(doc.entries()[1].first, "A");
  EXPECT_EQ(doc.entries()[2].first, "C");
}

TEST(YamlParse, NestedCollectionsAliasesAndMergeKeys) {
  const Node doc = parse_yaml(
      "base: &base {DSN: Sage, UID: manager, PREFIX: ''}\n"
      "CONFIGS:\n"
      "  LIVE:\n"
      "    <<: *base\n"
      "    PREFIX: L_\n"
      "  TEST: *base\n"
      "list: [1, two, {x: y}]\n");
  const Node& live = *doc.find("CONFIGS")->find("LIVE");
  EXPECT_EQ(live.find("DSN")->text(), "Sage");
  EXPECT_EQ(live.find("PREFIX")->text(), "L_");
  // DSN and UID come from base, and PREFIX counts once although both mappings have it.
  EXPECT_EQ(live.entries().size(), 3u);
  // TEST still has the empty prefix, so the override in LIVE has not reached the anchored mapping.
  // The quotes in '' make it text; a bare empty value would be null.
  EXPECT_EQ(doc.find("CONFIGS")->find("TEST")->find("PREFIX")->text(), "");
  const Node& list = *doc.find("list");
  ASSERT_EQ(list.items().size(), 3u);
  EXPECT_EQ(list.items()[0].type(), T::integer);
  EXPECT_EQ(list.items()[2].find("x")->text(), "y");
}

// A value nested `depth` deep in flow sequences, block mappings or flow
// mappings, below the top-level mapping (which counts as the first level).
std::string nested(int depth, const std::string& kind, const std::string& inner = "x") {
  std::string text = "v: ";
  if (kind == "flow sequence") return text + std::string(size_t(depth), '[') + inner + std::string(size_t(depth), ']');
  if (kind == "flow mapping") {
    for (int i = 0; i < depth; ++i) text += "{k: ";
    return text + inner + std::string(size_t(depth), '}');
  }
  text = "v:\n";
  // Each level is indented one space more, and the last keeps the value on its own line: depth 2
  // gives v:, then k: after one space, then k: x after two.
  for (int i = 0; i < depth; ++i) text += std::string(size_t(i + 1), ' ') + "k:" + (i + 1 < depth ? "\n" : " ");
  return text + inner + "\n";
}

TEST(YamlParse, NestingIsCappedAt256Levels) {
  for (const std::string kind : {"flow sequence", "flow mapping", "block mapping"}) {
    SCOPED_TRACE(kind);
    // With the top-level mapping, 255 levels make exactly 256, the deepest that parses; 256 make
    // 257.
    const Node doc = parse_yaml(nested(255, kind));
    const Node* inner = doc.find("v");
    // Steps down one level at a time; a missing k ends the walk with null, which the assertion
    // below reports.
    for (int level = 0; level < 255 && inner; ++level)
      inner = inner->type() == T::sequence ? &inner->items().at(0) : inner->find("k");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->text(), "x");
    for (int depth : {256, 30'000}) {
      if (kind == "block mapping" && depth > 256) continue;  // an indentation of 30,000 characters per line
      try {
        parse_yaml(nested(depth, kind));
        // ADD_FAILURE lets the loops go on to the other depths and kinds, where FAIL would leave
        // the test.
        ADD_FAILURE() << depth << " levels parsed";
      } catch (const Failure& f) {
        EXPECT_NE(std::string(f.what()).find("nest more than 256 deep at line "), std::string::npos) << f.what();
      }
    }
  }
}

TEST(YamlParse, AnAliasCountsTheDepthOfWhatItCopies) {
  // a is nested 201 deep (the top-level mapping included).
  const std::string anchored = "a: &a " + std::string(200, '[') + "x" + std::string(200, ']') + "\n";
  // The added sequences surround only the alias, so the copied depth stays 200 and the sum
  // decides: 56 gives 1 + 56 + 200 = 257, one too many.
  auto placed = [&](int levels) {
    return anchored + "b: " + std::string(size_t(levels), '[') + "*a" + std::string(size_t(levels), ']') + "\n";
  };
  EXPECT_NO_THROW(parse_yaml(placed(55)));  // 1 + 55 + 200 = 256
  EXPECT_THROW(parse_yaml(placed(56)), Failure);
}

TEST(YamlParse, ManyKeysWithDuplicates) {
  // Every key twice, the second time in reverse order: each keeps its first
  // place and takes its second value.
  constexpr int kKeys = 20'000;
  std::string text;
  for (int i = 0; i < kKeys; ++i) text += "k" + std::to_string(i) + ": first\n";
  // The second value is the key's own number, so the loop below can tell that each key got its own
  // value and not a neighbour's.
  for (int i = kKeys - 1; i >= 0; --i) text += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  const Node doc = parse_yaml(text);
  ASSERT_EQ(doc.entries().size(), size_t(kKeys));
  for (int i = 0; i < kKeys; ++i) {
    ASSERT_EQ(doc.entries()[size_t(i)].first, "k" + std::to_string(i));
    ASSERT_EQ(doc.entries()[size_t(i)].second.integer(), i);
  }
  EXPECT_EQ(doc.find("k12345")->integer(), 12345);
}

TEST(YamlParse, AliasBombFails) {
  // a0 holds ten scalars and each later list ten aliases of the one before, so a8 would expand to
  // 10^9 scalars from a text of under a kilobyte. It nests only ten deep, far below the cap of
  // 256, so the depth check cannot be what stops it.
  std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 9; ++i)
    text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" +
            [&] { std::string s; for (int k = 0; k < 10; ++k) s += (k ? ", *a" : "*a") + std::to_string(i - 1); return s; }() +
            "]\n";
  EXPECT_THROW(parse_yaml(text), Failure);
}

// A document without content gives a null node and no failure. The last line shows that the top
// level need not be a mapping.
TEST(YamlParse, EmptyDocumentsAreNull) {
  EXPECT_EQ(parse_yaml("").type(), T::null);
  EXPECT_EQ(parse_yaml("# only a comment\n").type(), T::null);
  EXPECT_EQ(parse_yaml("---\n...\n").type(), T::null);
  EXPECT_EQ(parse_yaml("- a\n- b\n").type(), T::sequence);
}

}  // namespace
}  // namespace quarrow::run
