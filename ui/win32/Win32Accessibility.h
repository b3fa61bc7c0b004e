#pragma once

// What a screen reader reads of an edit box beside a read-out ("= 3,0 sek"): the read-out's
// text as the edit box's accessible description.
//
// The system's accessible object of an edit box names it by the label made just before it, but
// describes it by nothing. The system's way to add a description (IAccPropServices, dynamic
// annotation) is missing under Wine, so the edit box answers a screen reader itself
// (WM_GETOBJECT) with the system's own object for it, its description taken from the label.

#include <windows.h>

// From now on the edit box's accessible object is the system's own, described by the label's
// caption as it is when a screen reader asks.
void DescribeByLabel(HWND edit, HWND label);
