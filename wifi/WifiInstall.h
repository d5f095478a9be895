#pragma once

namespace lumra {

class ShellServices;

// Fills the Wi-Fi transfer's shell slots: entering the transfer screen from the More tab.
void installWifi(ShellServices& services);

}  // namespace lumra
