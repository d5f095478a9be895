#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/MBProgressHUD.h"
#include "platform/Foundation/Error.h"

namespace lumra {

class File;
class FolderSelectionDelegate;
class FolderSelectionViewController;
class LumraEngine;
class LumraEngineDelegate;
class UIActionSheet;
class UIActionSheetDelegate;
class UIBarButtonItem;
class UIView;
class UIViewController;

// The steps of the action menus that the readers and the photo viewer share: the menu sheet,
// the folder chooser, the save of a shared file into the own disk (API 23), the microblog
// recommendation (API 21) and the panels that report them. Each screen keeps its own state
// (panel, engines, sheet) and hands it in. Main thread only.
namespace ViewerActions {

// Replaces `sheet` with a menu of `choices` (and "取消") for `delegate`: from `anchor` on a
// tablet, in the view of the screen's navigation stack (or the screen's own) on a phone.
void showShareSheet(std::shared_ptr<UIActionSheet>& sheet, UIViewController& screen,
                    UIActionSheetDelegate* delegate, const std::string& title,
                    const std::vector<std::string>& choices,
                    const std::shared_ptr<UIBarButtonItem>& anchor);
// The folder chooser for `delegate` inside a navigation stack: on a tablet the content of a new
// reader popover shown from `anchor` (arrow down), on a phone presented by `screen`.
std::shared_ptr<FolderSelectionViewController> selectDestinationFolder(
    UIViewController& screen, FolderSelectionDelegate* delegate,
    const std::shared_ptr<UIBarButtonItem>& anchor);
// API 23 through `engine` (made on first use, with `delegate`): file `fid` into folder `dirId`.
void saveToLumra(std::unique_ptr<LumraEngine>& engine, LumraEngineDelegate* delegate,
                 std::uint64_t dirId, std::uint64_t fid);
// The viewer that asked for a save through `engine` goes: a save still waiting keeps running,
// and once it answers the listings it changes (folder `dirId` and its parent) are asked anew.
void finishSaveUnseen(std::unique_ptr<LumraEngine>& engine, std::uint64_t dirId,
                      std::optional<std::uint64_t> parentDirId);
// API 21 through `engine` (made on first use, with `delegate`): the recommendation of a shared
// file as a microblog status.
void sendMurmo(std::unique_ptr<LumraEngine>& engine, LumraEngineDelegate* delegate,
               const File& file);

// The panels, in `view`, for `delegate`. A save or a recommendation going out: its spinner
// (nothing for another API).
void requestStarted(std::shared_ptr<MBProgressHUD>& hud, UIView& view,
                    MBProgressHUDDelegate* delegate, int apiName);
// A save or a recommendation done; a save also drops the cached listings of its folder and of
// that folder's parent.
void requestSucceeded(std::shared_ptr<MBProgressHUD>& hud, UIView& view,
                      MBProgressHUDDelegate* delegate, int apiName, std::uint64_t dirId,
                      std::optional<std::uint64_t> parentDirId);
// A transport failure, or a refused save or recommendation: its failure panel, and true. False
// (no panel) for any other error.
bool requestFailed(std::shared_ptr<MBProgressHUD>& hud, UIView& view,
                   MBProgressHUDDelegate* delegate, int apiName, const Error& error);
// The spinner while a link share asks for its link.
void linkStarted(std::shared_ptr<MBProgressHUD>& hud, UIView& view,
                 MBProgressHUDDelegate* delegate);
// The spinner while an engine signs in again.
void logInStarted(std::shared_ptr<MBProgressHUD>& hud, UIView& view,
                  MBProgressHUDDelegate* delegate);
// After the new sign-in the panel hides, and only a save (by `saveEngine`) is sent again: a
// recommendation is not repeated.
void loggedIn(const std::shared_ptr<MBProgressHUD>& hud, const LumraEngine& from,
              const LumraEngine* saveEngine, const std::function<void()>& save);

}  // namespace ViewerActions

}  // namespace lumra
