// Carries the page's position requests to the application's "locationHandler". It runs in the top
// frame only, in a script world of its own: no page script, and no frame of another origin, can reach
// the handler, and a frame of another origin cannot reach the top document the requests arrive on.
// So every request the application hears is the top page's own, and is asked under its origin.
// A window the page opens shares the handler with it: each request goes with the name of the view it
// was made in, which the application gives this world (kevoltaView.name) once the document
// is shown; requests made before then wait for it.
(function () {
    'use strict';
    var handlers = window.webkit && window.webkit.messageHandlers;
    var handler = handlers && handlers.locationHandler;
    if (!handler)
        return;
    var view = globalThis.kevoltaView || (globalThis.kevoltaView = {});
    var waiting = [];
    var waitingLimit = 64;
    view.flush = function () {
        while (typeof view.name === 'string' && waiting.length)
            handler.postMessage(view.name + ' ' + waiting.shift());
    };
    document.addEventListener('kevolta-geolocation-request', function (event) {
        if (typeof event.detail !== 'string' || waiting.length >= waitingLimit)
            return;
        waiting.push(event.detail);
        view.flush();
    });
})();
