// The table slots of a run.
#pragma once

namespace veldar {

struct DatabaseState {};

}  // namespace veldar
