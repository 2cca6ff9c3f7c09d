// Today's date and the time of day from the platform clock, packed as the BBS files store them.
#pragma once

#include "bbslib/records.h"

namespace bbslib {

PackedDate TodayPacked();
PackedTime NowPacked();

}  // namespace bbslib
