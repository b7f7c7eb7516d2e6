// Texts of the engine for Qt.
#pragma once
#include <QString>
#include <cstdint>
#include <string>

#include "norvale/wizard/strings.h"

namespace nv::wizard::ui {

inline QString q(const std::string& s) { return QString::fromStdString(s); }
// The templates' "&" marks a mnemonic for the platform; Qt uses the same mark.
inline QString text_of(const nv::wizard::Strings& strings, uint32_t id) { return q(strings.text(id)); }

}  // namespace nv::wizard::ui
