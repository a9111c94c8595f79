// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>

namespace lumeroa::shell {

class DesktopBrowser;
class MainWindow;

// For the automated tests and the benchmark only, reachable solely from the command line
// (`--test-script FILE`), never from a page: once the main page has loaded, the body of FILE
// runs in it as an async function. The script talks to the shell through a second message
// handler, `window.webkit.messageHandlers.lumeroaTest`, which exists only in this mode:
//   {print: value}                    writes `value` as one JSON line on standard output
//   {native: "window_size"}           answers {width, height} of the window
//   {native: "resize", width, height} asks the window for that size
//   {native: "screenshot"}            answers {width, height, colours}: the window's pixels as
//                                     the X server has them, and how many distinct colours
//   {native: "clipboard_set", text}   puts `text` on the desktop clipboard, as a copy in another
//                                     program would
//   {native: "clipboard_copy_elsewhere", text}  copies `text` in another program (xclip)
//   {native: "window_visible"}        answers whether the main window is shown (not hidden)
//   {native: "window_active"}         answers whether the main window has the focus
//   {native: "unfocus"}               gives the focus to another (small) window of the program,
//                                     which stays open until the script ends
//   {native: "quit_question"}         answers {text, buttons} of the question about running
//                                     downloads the main window shows, null while none is shown
//   {native: "quit_answer", button}   clicks the question's button with that label (just after
//                                     answering true; false when there is no such button)
// and for the in-app browser's window:
//   {native: "browser_geometry"}      answers {width, height, views: {label: {x, y, width,
//                                     height, visible, focused}}}, null while it is closed
//   {native: "browser_resize", width, height}
//   {native: "browser_screenshot", points}  as "screenshot", with `at`: the [r, g, b] colour at
//                                     each [x, y] of `points`
//   {native: "browser_eval", view, script}  runs `script` as the body of an async function in
//                                     the view with that label and answers the value it
//                                     returns (or {failed: reason})
//   {native: "browser_key", key, control, shift}  presses and releases the key (a GDK key
//                                     name such as "l" or "F5") in the visited page
// When the function settles, {"done": its value} or {"failed": the error text} is printed and
// the window closes, which ends the program as a user closing it would, except that it never
// asks about running downloads.
void attach_test_driver(MainWindow& window, DesktopBrowser& browser,
                        const std::filesystem::path& script);

}  // namespace lumeroa::shell
