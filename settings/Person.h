#pragma once

// One contact in memory, with the writer and reader of its card in the program's own vCard 2.1
// dialect: lines end CRLF, no folding, UTF-8, values percent-escaped ("%", ";", ":", CR and LF;
// "&" too in streets, whose line feeds are written as "&"), and the N line carries
// first;last;middle;prefix;suffix;firstPhonetic;lastPhonetic;middlePhonetic. An address's
// country code travels as the ADR line's parameter "X-COUNTRYCODE=", after its label, where
// readers of the plain dialect pass over it. Dates are "yyyy-MM-dd" in the Gregorian calendar
// and the device's time zone. Older files, which escaped only ";" and ":", read the same as
// before; a line's "CHARSET=" parameter names the encoding of its values (any character set
// ICU knows), and in a value that is in neither it nor UTF-8 each byte that is no part of valid
// UTF-8 is kept as Latin-1. Used by one thread at a time.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/Value.h"

namespace lumra {

class Person {
 public:
  // Entries of a labelled list: label -> value (text, date or a map of texts).
  using LabeledList = std::vector<std::pair<std::string, Value>>;

  // The card being written, or the card text to read.
  std::string vcardString;
  std::optional<std::string> firstName;
  std::optional<std::string> lastName;
  std::optional<std::string> middleName;
  std::optional<std::string> prefix;
  std::optional<std::string> suffix;
  std::optional<std::string> nickname;
  std::optional<std::string> firstNamePhonetic;
  std::optional<std::string> lastNamePhonetic;
  std::optional<std::string> middleNamePhonetic;
  std::optional<std::string> organization;
  std::optional<std::string> jobTitle;
  std::optional<std::string> department;
  std::optional<Date> birthday;
  std::optional<std::string> note;
  // The record's own dates; never written to a card.
  std::optional<Date> creationDate;
  std::optional<Date> modificationDate;
  LabeledList emailArr;
  LabeledList datesArr;
  LabeledList addrsArr;
  std::vector<Value> kind;
  LabeledList phonesArr;
  LabeledList instantMessageArr;
  LabeledList urlsArr;
  LabeledList relatedNames;
  LabeledList profileArr;
  std::optional<Data> image;

  // Appends this contact's card to vcardString.
  void to_vcardString();
  // Reads the card held in vcardString; lists receive appended entries.
  void pasrseVCardString();

  // The value as written in a card. In a street, line feeds become "&" (and "&" is escaped).
  static std::string percentEscapesString(std::string_view text, bool street = false);
  // Every %XX decoded, then the bytes read as text: in `charset` (an IANA name or alias, or
  // any name ICU knows) when one is given and they are valid in it, else as UTF-8 with each byte
  // that is no part of a valid sequence read as Latin-1, so that no field is lost. nullopt when
  // a percent sequence does not decode.
  static std::optional<std::string> percentUnescape(std::string_view text,
                                                    std::string_view charset = {});
  // A free label: the text after "LABEL=" when the part holds it, else the whole part;
  // unescaped.
  static std::optional<std::string> composeUserDefinedLabel(std::string_view part,
                                                            std::string_view charset = {});
};

}  // namespace lumra
