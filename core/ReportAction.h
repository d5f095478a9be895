#pragma once

#include "platform/Foundation/Value.h"

namespace lumra {

// The facts of one reported network operation, written as one JSON object: string keys in the
// order they were set, string values.
using ReportAction = Value::Dictionary;

}  // namespace lumra
