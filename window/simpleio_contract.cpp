// The window declares the five operations of the device library itself, as a program declares a system
// library's functions (unit1.h). This file holds those declarations against the library's own header, so
// that any drift between the two stops the build: the types are taken from unit1.h before simpleio.h is
// seen, and simpleio.h's declarations must then agree with them.
#include <type_traits>

#include "unit1.h"

namespace window {
using InitMCP2200 = decltype(::InitMCP2200);
using ConfigureMCP2200 = decltype(::ConfigureMCP2200);
using SetPin = decltype(::SetPin);
using ClearPin = decltype(::ClearPin);
using WritePort = decltype(::WritePort);
}  // namespace window

// A declaration that differs from unit1's is an error at once: both are C functions, and a C function
// has one type ("conflicting declaration of C function"). Should the header lose its extern "C", its
// declarations would overload unit1's instead; then decltype below cannot name one function, and the build
// stops there.
#include "simpleio.h"

static_assert(std::is_same_v<window::InitMCP2200, decltype(::InitMCP2200)>,
              "unit1.h declares InitMCP2200 unlike simpleio.h");
static_assert(std::is_same_v<window::ConfigureMCP2200, decltype(::ConfigureMCP2200)>,
              "unit1.h declares ConfigureMCP2200 unlike simpleio.h");
static_assert(std::is_same_v<window::SetPin, decltype(::SetPin)>,
              "unit1.h declares SetPin unlike simpleio.h");
static_assert(std::is_same_v<window::ClearPin, decltype(::ClearPin)>,
              "unit1.h declares ClearPin unlike simpleio.h");
static_assert(std::is_same_v<window::WritePort, decltype(::WritePort)>,
              "unit1.h declares WritePort unlike simpleio.h");
