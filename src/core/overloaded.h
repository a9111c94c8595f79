// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace lumeroa::core {

// Builds one visitor for std::visit from several lambdas, one per alternative.
template <typename... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

}  // namespace lumeroa::core
