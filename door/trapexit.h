// The door's termination handler: the termination line on the local console and, for
// abnormal ends, dated entries in ERROR<node>.ERR (reasons) or ERROR<node>.LOG (faults).
#pragma once

#include <string>

namespace door {

void Trapexit();
void ShowTerminateLine(int code);
std::string ReasonText(int code);
std::string ErrorText(int code);

}  // namespace door
