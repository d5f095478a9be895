#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/NSURL.h"
#include "platform/Foundation/Value.h"

namespace lumra {

// A script of driver steps for the runner: one step a line, blank lines and lines starting
// with "#" skipped. An argument with spaces may be put in double quotes (\" and \\ inside);
// the last argument of a step is the rest of the line.
//
// A line "device phone" or "device tablet" makes the steps below it play only on that device,
// until the next such line; "device both" ends the part. A script thus plays one flow on both
// devices where their screens differ (the tablet's tabs live in a popover, say).
//
// The steps that act as a finger would (taps, typing, return, select, tab, long-press, search,
// tap-toolbar, tap-image, delete-row, web-nav, page-tap, slide) reach only the top modal layer:
// a target under an open alert or action sheet, under a presented screen, under a popover's
// panel or under a progress panel where the finger lands on it (a bar's button at its own place
// in the bar) is out of reach, and so is one past the screen; the step fails naming that layer or
// panel once its time-out has passed, or at once naming the point past the screen where it found
// its target only there. A row under another list laid over its own (search results) is out of
// reach too. The fingers at points (tap-at, double-tap, swipe, pinch) fail at once under an alert
// or action sheet, or at a point past the screen; elsewhere they land on what a finger would (a
// progress panel takes them), and a tap on a row selects it. A finger step that lands outside an
// open popover closes it and does nothing more, as a person's finger does there: the step passes.
//
//   launch [<json>]             launch (and activate) the app, from the push payload <json>;
//                               only as the first step, otherwise the runner launches first
//   tap <text>                  tap what shows <text> (button, bar item, tab, alert button,
//                               a back button by what it reads: "Back" below an untitled
//                               screen...); a navigation bar's title takes no tap
//   tap-tag <n>                 tap the view tagged <n>
//   type <field> <text>         type into the text field with tag or placeholder <field>, or
//                               into the text view with tag <field>
//   return <field>              press return in that field
//   select <row text>           tap the table row showing <row text>
//   alert <button>              press a button of the top alert or action sheet
//   tab <n>                     switch to tab <n> (0 is the first)
//   open-url <url>|<path>       hand <url> over as another app would; a file's absolute path
//                               goes as its file URL, so (with --sandbox /tmp/phone)
//                               open-url "/tmp/phone/Documents/Inbox/My File.pdf" and
//                               open-url file:///tmp/phone/Documents/Inbox/My%20File.pdf hand
//                               over the same file; the app takes files only from the inbox, and
//                               the runner says so when it refuses one from elsewhere
//   notify <json>               deliver a remote notification with the payload <json>
//   activate | background       bring the app to the front, send it to the background
//   terminate                   end the app as the system does (it keeps running headless)
//   reports                     print the analytics reports the devservice received so far:
//                               their header keys and the record count of each body list
//   wait <seconds>              run the app that long
//   wait gone <text>            run the app until nothing shows <text> and the screens' transition
//                               has ended (the screen that follows has appeared)
//   wait alert                  run the app until an alert or action sheet shows
//   wait-for <text>             run the app until something shows <text>
//   dump                        print the screen tree
//   list <folder id>            print a folder of the signed-in account (0 is the root) as the
//                               disk API lists it, folders first
//   long-press <row text>       long-press the table row showing <row text>
//   search <text>               search with the search bar on screen: focus it, type <text>
//                               and press the keyboard's Search key
//   hand-over <bytes> <name>    write a generated file of that many bytes into the sandbox's
//                               inbox and hand it to the app as another app would
//   wait uploads                run the app until the upload queue is empty and nothing is
//                               being added; prints how the uploads ended
//   tap-image <image name>      tap the button or picture on screen that shows the bundle image
//                               <image name> ("VideoPlay.png")
//   page-tap                    a still tap in the page of the web view on screen (what the
//                               page's own tap script reports to the app)
//   tap-nth <n> <class>         tap the n-th view (1 is the first, in search order) whose class
//                               is <class>, for views that show no text (thumbnails)
//   tap-at <x> <y>              a finger's tap at the point (x, y) of the key window, or of
//                               the modal screen on top of it, or of the screen where a
//                               popover's panel shows there (so for the finger steps below)
//   double-tap <x> <y>          two taps there in quick succession
//   swipe <x1> <y1> <x2> <y2>   one finger from the first point to the second, then lifted
//   pinch <x> <y> <from> <to>   two fingers around (x, y) moved from <from> points apart to <to>
//   rotate <orientation>        turn the device: 1 portrait, 2 upside down, 3 landscape left,
//                               4 landscape right, 5 face up, 6 face down
//   slide <value>               drag the thumb of the first slider on screen to <value>
//   tap-toolbar <n>             tap the n-th button (1 is the first, spaces not counted) of the
//                               toolbar on screen, for buttons that show only an image; the
//                               dump numbers them so: UIToolbar (...) [1: image=share.png]
//   delete-row <row text>       the user's delete of the table row showing <row text> (the
//                               table in editing mode)
//   wait toolbar <n>            run the app until the n-th button of the toolbar on screen (as
//                               tap-toolbar counts) takes a tap
//   web-nav <url>               the web view on screen follows a link to <url> as its page would
//   web-load finish|fail        the load of the web view on screen ends (for remote pages)
//   contacts add <json>         add a contact to the device's address book: {"firstName",
//                               "lastName", "middleName", "nickname", "organization",
//                               "jobTitle", "department", "note" (texts), "phone" (mobile),
//                               "email" (home)}
//   contacts clear              delete every contact of the device
//   contacts print              print the device's contacts, one a line, in the book's order
//   messages                    print the direct messages the devservice recorded so far: each
//                               receiver's uid with its count, then its texts, by uid
//   next-reply <path> <status> <body>  the runner's own devservice answers the next request
//                               whose target starts with <path> with <status> and <body> (the
//                               version check's answer, say); only when it serves the hosts
//   wait file <path>            run the app until the file <path> exists: a signal from outside
//                               the device (a test, or the script of another device)
//   wait loaded                 run the app until nothing on screen shows that it loads (no
//                               progress bar, no spinning activity indicator): a picture or a
//                               page has come, however long that takes
class RunnerScript {
 public:
  enum class Kind {
    Launch,
    Tap,
    TapTag,
    Type,
    Return,
    Select,
    Alert,
    Tab,
    OpenURL,
    Notify,
    Activate,
    Background,
    WaitSeconds,
    WaitGone,
    WaitAlert,
    WaitFor,
    Dump,
    List,
    Terminate,
    Reports,
    LongPress,
    Search,
    HandOver,
    WaitUploads,
    TapImage,
    PageTap,
    TapNth,
    TapAt,
    DoubleTap,
    Swipe,
    Pinch,
    Rotate,
    Slide,
    TapToolbar,
    DeleteRow,
    WaitToolbar,
    WebNav,
    WebLoad,
    Contacts,
    Messages,
    NextReply,
    WaitFile,
    WaitLoaded,
  };

  struct Step {
    Kind kind = Kind::Dump;
    int line = 0;
    // The line as written, for messages.
    std::string source;
    // The only device the step plays on ("phone" or "tablet"); empty for both.
    std::string device;
    // The text, row text, button, URL, folder id, the field of type and return, the path of
    // next-reply, or the file of wait file.
    std::string text;
    // What type enters; the body of next-reply.
    std::string input;
    // The tag of tap-tag, the tab of tab, the field's tag when fieldIsTag, the bytes of
    // hand-over, the position of tap-nth and tap-toolbar, the status of next-reply.
    long number = 0;
    bool fieldIsTag = false;
    TimeInterval seconds = 0;
    // Where slide puts the slider.
    double value = 0;
    // The payload of launch and notify, and the contact of contacts add (text "add", "clear" or
    // "print").
    Value::Dictionary payload;
    // The coordinates and distances of the finger steps.
    std::vector<double> numbers;
  };

  // The steps of `text`, or none with one message per bad line in `errors`
  // ("line 3: tab expects a tab number, got \"x\"").
  static std::vector<Step> parse(const std::string& text, std::vector<std::string>* errors);
  // One line that is not blank; false with the reason (without the line number) when it is no
  // step.
  static bool parseLine(const std::string& line, Step& step, std::string* error);
  // Whether `line` holds no step: empty, only spaces, or a comment.
  static bool isBlank(const std::string& line);
  // What open-url hands over for `text`: the file URL of an absolute path, else the URL the text
  // spells; nullopt when it is neither.
  static std::optional<NSURL> urlToOpen(const std::string& text);
};

}  // namespace lumra
