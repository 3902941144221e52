#pragma once

#include <string_view>

// The script the extraction browser puts into every page it loads (at
// document start) so that players show their media the way the engine can
// see them.
struct SafariCompatibilityLayer {
    struct NewWebView {
        // Players that find native HLS playback hand the playlist's address to
        // the <video> element, where the browser's resource observation sees
        // it, rather than feeding segments through Media Source Extensions.
        // The script runs once per frame and changes nothing else.
        static constexpr std::string_view javaScriptSource = R"js((function () {
    'use strict';
    if (window.__lumoraCompatibilityLayer) { return; }
    Object.defineProperty(window, '__lumoraCompatibilityLayer', { value: 1 });
    var hlsTypes = /^(application\/(vnd\.apple\.mpegurl|x-mpegurl)|audio\/(mpegurl|x-mpegurl))\b/i;
    var canPlayType = HTMLMediaElement.prototype.canPlayType;
    HTMLMediaElement.prototype.canPlayType = function (type) {
        if (hlsTypes.test(String(type))) { return 'maybe'; }
        return canPlayType.apply(this, arguments);
    };
})();
)js";
    };
};
