#pragma once
// YAML 1.1 typing of scalars. A plain scalar without a tag is typed by the
// forms of the YAML 1.1 type repository: bool (yes/no/true/false/on/off in
// lower, Capital or UPPER spelling), int (binary, octal, decimal, hex,
// sexagesimal, with "_" separators), float (decimal, sexagesimal, .inf,
// .nan), null (empty, ~, null) and timestamp; anything else is text.
// A scalar with an explicit standard tag (tag:yaml.org,2002:str, int, float,
// bool, null, timestamp) takes that type; one whose text does not fit it, or
// any other tag, throws quarrow::Failure.
#include <string>
#include <string_view>

#include "run/settings.h"

namespace quarrow::run {

inline constexpr std::string_view kYamlTagPrefix = "tag:yaml.org,2002:";

Node type_plain_scalar(std::string text);
Node type_tagged_scalar(std::string_view tag, std::string text);

}  // namespace quarrow::run
