// The one library-wide instance behind the exported functions and the Java natives of a
// deliverable (exports.cpp, java_port.cpp).
#pragma once

namespace nv::serial {
class ProtocolLibrary;
// Made on the first call into the library, so that a program that only loads it pays
// for nothing.
ProtocolLibrary& exported_library();
}  // namespace nv::serial
