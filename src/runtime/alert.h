// ALERT: the user-level dialog. The message's ";" start new lines; the
// choices are the texts of the list that hold more than blanks ("Ok" when
// none does); the colour pair "W+/R" (normal) and "W+/B" (highlight) unless
// a colour text is given, whose highlight is its pair turned round without
// brightness or blinking.
//
// Returns the chosen choice counted from 1, 0 for Esc, and nothing (NIL)
// under //NOALERT or for a message that is no text.
#pragma once

#include "base/value.h"

namespace vorlix {

class Runtime;

Value ALERT(Runtime& rt, const Value& message, const Value& choices = Value(),
            const Value& colour = Value());

}  // namespace vorlix
