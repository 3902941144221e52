#pragma once

// The scripting commands on the session bus: com.quenbright.Lumora.Scripting
// with Start() -> i (ZRStartCommand) and OpenAllURLsInText(s inText) -> i
// (ZROpenAllURLsInTextCommand), exported with the intents by
// ZRAppDelegate::registerScriptingProvider().
namespace ZRScriptingInterface {
inline constexpr const char* kInterfaceName = "com.quenbright.Lumora.Scripting";
// The interface's description in the resources.
inline constexpr const char* kInterfaceResource =
    "/com/quenbright/Lumora/dbus/com.quenbright.Lumora.Scripting.xml";
}  // namespace ZRScriptingInterface
