#include "platform/AudioToolbox/AudioServices.h"

#include <mutex>

#include "platform/Foundation/NoDestructor.h"

namespace lumra {

namespace {

struct PlayedSounds {
  std::mutex mutex;
  std::vector<SystemSoundID> sounds;  // guarded by mutex
};

// A sound may be played from a thread still running at exit.
PlayedSounds& Played() {
  static NoDestructor<PlayedSounds> played;
  return *played;
}

}  // namespace

void AudioServicesPlaySystemSound(SystemSoundID sound) {
  PlayedSounds& played = Played();
  std::lock_guard lock(played.mutex);
  played.sounds.push_back(sound);
}

std::vector<SystemSoundID> AudioServicesPlayedSystemSounds() {
  PlayedSounds& played = Played();
  std::lock_guard lock(played.mutex);
  return played.sounds;
}

void AudioServicesResetForTesting() {
  PlayedSounds& played = Played();
  std::lock_guard lock(played.mutex);
  played.sounds.clear();
}

}  // namespace lumra
