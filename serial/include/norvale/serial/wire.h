// The protocol library speaks the link's vocabulary (block kinds, offsets, parameter
// codes, field access) throughout.
#pragma once
#include "norvale/link/bytes.h"
#include "norvale/link/protocol.h"

namespace nv::serial {
using namespace nv::link;
}  // namespace nv::serial
