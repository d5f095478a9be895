#include <gtest/gtest.h>

#include <string>

#include "platform/AddressBook/ABAddressBook.h"
#include "settings/Person.h"

namespace lumra {
namespace {

Person readCard(const std::string& text) {
  Person person;
  person.vcardString = text;
  person.pasrseVCardString();
  return person;
}

TEST(PersonWriter, WritesTheDialectLineByLine) {
  Person person;
  person.middleName = "Mid";
  person.department = "Sales";
  person.note = "50% off; a:b\r\nnext";
  person.emailArr.emplace_back("HOME", Value("a@b.c"));
  person.emailArr.emplace_back("Private", Value("p@b.c"));
  person.phonesArr.emplace_back(kABPersonPhoneWorkFAXLabel, Value("1"));
  person.phonesArr.emplace_back("Boat;x", Value("2"));
  person.addrsArr.emplace_back(kABHomeLabel, Value(Value::Dictionary{}));
  person.addrsArr.emplace_back(
      kABWorkLabel, Value{{"Street", Value("1 A & B\nFloor 2")}, {"Country", Value("CN")}});
  Value::Dictionary im{{"service", Value("QQ")}, {"username", Value("abc")}};
  person.instantMessageArr.emplace_back(kABHomeLabel, Value(im));
  person.profileArr.emplace_back("twitter", Value{{"service", Value("twitter")}});
  person.image = Data{1, 2, 3};
  person.to_vcardString();
  EXPECT_EQ(person.vcardString,
            "BEGIN:VCARD\r\n"
            "VERSION:2.1\r\n"
            "N:;;Mid;;;;;\r\n"
            "ORG:;Sales\r\n"
            "EMAIL;INTERNET;HOME:a@b.c\r\n"
            "EMAIL;INTERNET;LABEL=Private:p@b.c\r\n"
            "NOTE:50%25 off%3B a%3Ab%0D%0Anext\r\n"
            "TEL;FAX;WORK:1\r\n"
            "TEL;LABEL=Boat%3Bx:2\r\n"
            "ADR;HOME:;;;;;;\r\n"
            "ADR;WORK:;;1 A %26 B&Floor 2;;;;CN\r\n"
            "X-IM-NICK;_$!<Home>!$_:QQ;abc\r\n"
            "PROFILE:twitter\r\n"
            "PHOTO;ENCODING=BASE64:\r\n"
            "AQID\r\n"
            "END:VCARD\r\n");
}

TEST(PersonWriter, LeavesOutAbsentNamesAndOrganization) {
  Person person;
  person.to_vcardString();
  EXPECT_EQ(person.vcardString, "BEGIN:VCARD\r\nVERSION:2.1\r\nEND:VCARD\r\n");
}

TEST(PersonReader, PercentEscapesOldAndNew) {
  struct Case {
    const char* value;
    std::optional<std::string> note;
  };
  const Case cases[] = {
      {"a%3Bb%3Ac", "a;b:c"},     // what older files wrote
      {"%41", "A"},               // an escape in an old file
      {"%2541", "%41"},           // the same text written now
      {"50% off", std::nullopt},  // a lone "%" does not decode
      {"%zz", std::nullopt},
      {"%E5%BC%A0", "\xE5\xBC\xA0"},  // UTF-8
      {"%FF", "\xC3\xBF"},            // not UTF-8: kept as the Latin-1 character
      {"a+b", "a+b"},
      {"x%0D%0Ay", "x\r\ny"},
  };
  for (const auto& c : cases) {
    Person person = readCard(std::string("NOTE:") + c.value + "\r\n");
    EXPECT_EQ(person.note, c.note) << c.value;
  }
}

TEST(PersonReader, PhoneLabels) {
  const std::pair<const char*, const char*> cases[] = {
      {"TEL;MOBILE:1", kABPersonPhoneMobileLabel},
      {"TEL;IPHONE:1", kABPersonPhoneIPhoneLabel},
      {"TEL;FAX;HOME:1", kABPersonPhoneHomeFAXLabel},
      {"TEL;HOME:1", kABHomeLabel},
      {"TEL;FAX;WORK:1", kABPersonPhoneWorkFAXLabel},
      {"TEL;MAIN:1", kABPersonPhoneMainLabel},
      {"TEL;CELL:1", kABPersonPhoneMobileLabel},
      {"TEL;PAGER:1", kABPersonPhonePagerLabel},
      {"TEL;OTHERFAX:1", kABPersonPhoneOtherFAXLabel},
      {"TEL;FAX;OTHER:1", kABPersonPhoneOtherFAXLabel},
      {"TEL;OTHER:1", kABOtherLabel},
      {"TEL;VOICE:1", kABHomeLabel},
      {"TEL:1", kABOtherLabel},
      {"TEL;X-CUSTOM:1", "X-CUSTOM"},
      {"TEL;LABEL=Boat:1", "Boat"},
      // A parameter must equal the word: this is a free label, not Home.
      {"TEL;LABEL=HOME:1", "HOME"},
      {"TEL;TYPE=CELL:1", "TYPE=CELL"},  // vCard 3.0 parameters are not understood
  };
  for (const auto& [line, label] : cases) {
    Person person = readCard(std::string(line) + "\r\n");
    ASSERT_EQ(person.phonesArr.size(), 1u) << line;
    EXPECT_EQ(person.phonesArr[0].first, label) << line;
    EXPECT_EQ(person.phonesArr[0].second, Value("1")) << line;
  }
}

TEST(PersonReader, DispatchesTelAndDateOnTheTagOnly) {
  Person person = readCard("X-IM-NICK;TEL:QQ;abc\r\nRELATE;DATE:Ann\r\n");
  EXPECT_TRUE(person.phonesArr.empty());
  EXPECT_TRUE(person.datesArr.empty());
  ASSERT_EQ(person.instantMessageArr.size(), 1u);
  EXPECT_EQ(person.instantMessageArr[0].first, "TEL");
  EXPECT_EQ(person.instantMessageArr[0].second["username"], Value("abc"));
  ASSERT_EQ(person.relatedNames.size(), 1u);
  EXPECT_EQ(person.relatedNames[0].first, "DATE");
}

TEST(PersonReader, ComponentCountsAndIgnoredLines) {
  Person person = readCard(
      "N:;;Middle;;;;;\r\n"
      "ADR;HOME:;;street;city;;\r\n"  // six components: ignored
      "EMAIL;INTERNET:x@y.z\r\n"
      "ORG:a;b;c\r\n"      // three components: ignored
      "BDAY:19800102\r\n"  // no dashes: no date
      "item1.TEL:5\r\n"    // grouped: unknown tag
      "FN:Full Name\r\n");
  EXPECT_EQ(person.firstName, "");
  EXPECT_EQ(person.middleName, "Middle");
  EXPECT_EQ(person.middleNamePhonetic, "");
  EXPECT_TRUE(person.addrsArr.empty());
  ASSERT_EQ(person.emailArr.size(), 1u);
  EXPECT_EQ(person.emailArr[0].first, kABOtherLabel);
  EXPECT_FALSE(person.organization);
  EXPECT_FALSE(person.birthday);
  EXPECT_TRUE(person.phonesArr.empty());

  Person tooMany = readCard("N:a;b;c;d;e;f;g;h;i;j;k;l;m\r\n");
  EXPECT_FALSE(tooMany.firstName);
  Person twelve = readCard("N:a;b;c;d;e;f;g;h;i;j;k;l\r\n");
  EXPECT_EQ(twelve.middleNamePhonetic, "h");
}

// Cards written by other programs read as the dialect's rules make them.
TEST(PersonReader, ForeignCards) {
  Person qp = readCard(
      "BEGIN:VCARD\r\nVERSION:2.1\r\n"
      "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E5=BC=A0;John\r\n"
      "END:VCARD");
  EXPECT_EQ(qp.firstName, "=E5=BC=A0");  // stays encoded; and Family;Given comes out swapped
  EXPECT_EQ(qp.lastName, "John");

  Person v3 = readCard("BEGIN:VCARD\r\nVERSION:3.0\r\nTEL;TYPE=WORK:7\r\nEND:VCARD");
  ASSERT_EQ(v3.phonesArr.size(), 1u);
  EXPECT_EQ(v3.phonesArr[0].first, "TYPE=WORK");

  Person lfOnly = readCard("BEGIN:VCARD\nVERSION:2.1\nN:a;b\nTEL:1\nEND:VCARD");
  EXPECT_FALSE(lfOnly.firstName);
  EXPECT_TRUE(lfOnly.phonesArr.empty());

  Person folded = readCard("NOTE:first part\r\n second part\r\n more:colon\r\nTITLE:t\r\n");
  EXPECT_EQ(folded.note, "first part");
  EXPECT_EQ(folded.jobTitle, "t");
}

// A value that is not UTF-8 is read in the line's CHARSET when it names one, and otherwise its
// bytes that are not UTF-8 are kept as Latin-1 text: never dropped.
TEST(PersonReader, TextThatIsNotUTF8IsDecodedOrKept) {
  struct Case {
    const char* line;
    std::optional<std::string> Person::*field;
    const char* expected;
  };
  const Case cases[] = {
      {"N;CHARSET=GBK:\xD5\xC5\xC8\xFD;Li", &Person::firstName, "张三"},
      {"N;CHARSET=GBK:\xD5\xC5\xC8\xFD;Li", &Person::lastName, "Li"},
      {"N;CHARSET=GBK:%D5%C5%C8%FD", &Person::firstName, "张三"},
      {"N;charset=gb18030:\xD5\xC5", &Person::firstName, "张"},
      {"NOTE:caf\xE9 au lait", &Person::note, "café au lait"},
      {"NOTE;CHARSET=ISO-8859-1:na\xEFve", &Person::note, "naïve"},
      {"NOTE:%FF", &Person::note, "\xC3\xBF"},
      // Bytes that are not valid in the named charset are kept all the same.
      {"NOTE;CHARSET=GBK:caf\xE9", &Person::note, "café"},
      {"NOTE;CHARSET=X-UNKNOWN:\xE5\xBC\xA0", &Person::note, "张"},
      {"TITLE;CHARSET=UTF-8:\xE5\xBC\xA0", &Person::jobTitle, "张"},
      // Any character set ICU knows, by its name or an alias.
      {"N;CHARSET=Shift_JIS:\x8E\x52\x93\x63", &Person::firstName, "山田"},
      {"N;CHARSET=SJIS:\x8E\x52\x93\x63", &Person::firstName, "山田"},
      {"N;CHARSET=Big5:\xB3\xAF\xA4\x6A\xA4\xE5", &Person::firstName, "陳大文"},
      {"N;CHARSET=EUC-KR:\xB1\xE8\xB9\xCE", &Person::firstName, "김민"},
      {"NOTE;CHARSET=KOI8-R:\xE9\xD7\xC1\xCE", &Person::note, "Иван"},
      // Options and the default converter are no character sets.
      {"NOTE;CHARSET=Big5,swaplfnl:caf\xE9", &Person::note, "café"},
      // Only the bytes that are no part of valid UTF-8 are read as Latin-1.
      {"NOTE:\xE4\xB8\xAD\xE6\x96\x87\xFF", &Person::note, "中文ÿ"},
      {"N:%E5%BC%A0%FF%E4%B8%89", &Person::firstName, "张ÿ三"},
      {"NOTE:\xE4\xB8\xAD\xE6\x96", &Person::note, "中\xC3\xA6\xC2\x96"},
      {"NOTE;CHARSET=GBK:\xE5\xBC\xA0 \x80", &Person::note, "张 \xC2\x80"},
  };
  for (const auto& c : cases) {
    Person person = readCard(std::string(c.line) + "\r\n");
    EXPECT_EQ(person.*c.field, std::optional<std::string>(c.expected)) << c.line;
  }
  // The charset is no label, and labels are read in it too.
  Person phone = readCard("TEL;CHARSET=GBK;LABEL=\xB9\xA4\xD7\xF7:1\r\nTEL;CHARSET=GBK:2\r\n");
  ASSERT_EQ(phone.phonesArr.size(), 2u);
  EXPECT_EQ(phone.phonesArr[0].first, "工作");
  EXPECT_EQ(phone.phonesArr[1].first, kABOtherLabel);
}

TEST(PersonRoundTrip, AnAddressKeepsItsCountryCode) {
  Person person;
  person.addrsArr.emplace_back(
      "Cabin;1",
      Value{{"City", Value("Lake")}, {"Country", Value("中国")}, {"CountryCode", Value("cn")}});
  person.addrsArr.emplace_back(kABHomeLabel, Value{{"CountryCode", Value("x;y")}});
  person.to_vcardString();
  EXPECT_NE(person.vcardString.find("ADR;LABEL=Cabin%3B1;X-COUNTRYCODE=cn:;;;Lake;;;中国\r\n"),
            std::string::npos)
      << person.vcardString;
  Person back = readCard(person.vcardString);
  ASSERT_EQ(back.addrsArr.size(), 2u);
  EXPECT_EQ(back.addrsArr[0].first, "Cabin;1");
  EXPECT_EQ(back.addrsArr[0].second, person.addrsArr[0].second);
  EXPECT_EQ(back.addrsArr[1].first, "HOME");
  EXPECT_EQ(back.addrsArr[1].second, person.addrsArr[1].second);
}

TEST(PersonReader, PhotoLinesAfterThePhotoTag) {
  Person person = readCard("PHOTO;ENCODING=BASE64:\r\nAQID\r\nBAU=\r\nEND:VCARD");
  EXPECT_EQ(person.image, (Data{1, 2, 3, 4, 5}));
  Person none = readCard("N:a\r\nAQID\r\n");
  EXPECT_FALSE(none.image);
}

// Every kind of value, built-in and free label survives writing and reading at the card level
// (labels as the card reader gives them back).
TEST(PersonRoundTrip, ValuesWithSpecialCharacters) {
  const std::string tricky = "a;b:c%d %41 & e\r\nf\ng";
  Person person;
  person.firstName = tricky;
  person.nickname = tricky;
  person.organization = tricky;
  person.department = tricky;
  person.jobTitle = tricky;
  person.note = tricky;
  person.emailArr.emplace_back(tricky, Value(tricky));
  person.urlsArr.emplace_back(tricky, Value(tricky));
  person.relatedNames.emplace_back(tricky, Value(tricky));
  person.addrsArr.emplace_back(
      tricky, Value{{"Street", Value(tricky)}, {"City", Value(tricky)}, {"ZIP", Value("1")}});
  person.to_vcardString();
  Person back = readCard(person.vcardString);
  EXPECT_EQ(back.firstName, tricky);
  EXPECT_EQ(back.nickname, tricky);
  EXPECT_EQ(back.organization, tricky);
  EXPECT_EQ(back.department, tricky);
  EXPECT_EQ(back.jobTitle, tricky);
  EXPECT_EQ(back.note, tricky);
  EXPECT_EQ(back.emailArr, person.emailArr);
  EXPECT_EQ(back.urlsArr, person.urlsArr);
  EXPECT_EQ(back.relatedNames, person.relatedNames);
  EXPECT_EQ(back.addrsArr, person.addrsArr);
}

}  // namespace
}  // namespace lumra
