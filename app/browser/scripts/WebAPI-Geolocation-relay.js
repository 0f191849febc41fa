// Carries the page's position requests to the application's "locationHandler". It runs in the top
// frame only, in a script world of its own: no page script, and no frame of another origin, can reach
// the handler, and a frame of another origin cannot reach the top document the requests arrive on.
// So every request the application hears is the top page's own, and is asked under its origin.
(function () {
    'use strict';
    var handlers = window.webkit && window.webkit.messageHandlers;
    var handler = handlers && handlers.locationHandler;
    if (!handler)
        return;
    document.addEventListener('kevolta-geolocation-request', function (event) {
        if (typeof event.detail === 'string')
            handler.postMessage(event.detail);
    });
})();
