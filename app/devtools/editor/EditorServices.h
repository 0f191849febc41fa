#pragma once
// What the prompt-code editor needs from the program: the in-process notification centre that steers
// open editors, and the appearance its theme follows.

namespace kv::app {

class AppearanceSource;
class NotificationCenter;

struct EditorServices {
    NotificationCenter& notifications;
    AppearanceSource& appearance;
};

} // namespace kv::app
