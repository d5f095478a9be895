#pragma once

#include <cstdint>
#include <vector>

namespace lumra {

using SystemSoundID = std::uint32_t;

// The system sound that makes the device vibrate.
inline constexpr SystemSoundID kSystemSoundID_Vibrate = 4095;

// Plays a system sound. Headless the device has no speaker or motor: each sound is recorded, in
// order, for tests to read. Safe on any thread.
void AudioServicesPlaySystemSound(SystemSoundID sound);

// The sounds played since the last reset, oldest first.
std::vector<SystemSoundID> AudioServicesPlayedSystemSounds();
// Test hook: forgets the played sounds.
void AudioServicesResetForTesting();

}  // namespace lumra
