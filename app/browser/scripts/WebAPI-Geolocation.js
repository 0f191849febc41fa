// Hands the page's position requests to the application as JSON text, through the relay of the
// location script world (WebAPI-Geolocation-relay.js, which listens on this document), and turns the
// application's answers (the four callbacks below) into the page's success and error callbacks.
// Runs at document start in the top frame, before the page's own scripts.
(function () {
    'use strict';
    var dispatch = Document.prototype.dispatchEvent;
    var Custom = CustomEvent;

    var geolocation = navigator.geolocation;
    if (!geolocation) {
        geolocation = {};
        Object.defineProperty(navigator, 'geolocation', {value: geolocation});
    }

    var nextId = 1;
    var requests = {};
    var watches = {};

    function post(id, command, options) {
        var message = {id: id, command: command};
        if (options && typeof options === 'object') {
            var kept = {};
            ['maximumAge', 'timeout'].forEach(function (key) {
                if (typeof options[key] === 'number' && isFinite(options[key]))
                    kept[key] = options[key];
            });
            if (typeof options.enableHighAccuracy === 'boolean')
                kept.enableHighAccuracy = options.enableHighAccuracy;
            message.options = kept;
        }
        dispatch.call(document, new Custom('kevolta-geolocation-request', {detail: JSON.stringify(message)}));
    }

    function known(value) {
        return value < 0 ? null : value;
    }

    function position(latitude, longitude, altitude, accuracy, altitudeAccuracy, heading, speed) {
        return {
            coords: {
                latitude: latitude,
                longitude: longitude,
                altitude: altitudeAccuracy < 0 ? null : altitude,
                accuracy: accuracy < 0 ? 0 : accuracy,
                altitudeAccuracy: known(altitudeAccuracy),
                heading: known(heading),
                speed: known(speed)
            },
            timestamp: Date.now()
        };
    }

    var messages = {1: 'User denied Geolocation', 2: 'Position unavailable', 3: 'Timeout expired'};
    function positionError(code) {
        return {
            code: code,
            message: messages[code] || 'Position unavailable',
            PERMISSION_DENIED: 1,
            POSITION_UNAVAILABLE: 2,
            TIMEOUT: 3
        };
    }

    function call(fn, value) {
        if (typeof fn === 'function')
            fn(value);
    }

    geolocation.getCurrentPosition = function (success, failure, options) {
        var id = nextId++;
        requests[id] = {success: success, failure: failure};
        post(id, 'getCurrentPosition', options);
    };
    geolocation.watchPosition = function (success, failure, options) {
        var id = nextId++;
        watches[id] = {success: success, failure: failure};
        post(id, 'watchPosition', options);
        return id;
    };
    geolocation.clearWatch = function (id) {
        id = Number(id);
        if (!isFinite(id))
            return;
        delete watches[id];
        post(id, 'clearWatch');
    };

    geolocation.callbackLastLocation = function (id) {
        var request = requests[id];
        delete requests[id];
        if (request)
            call(request.success, position.apply(null, Array.prototype.slice.call(arguments, 1)));
    };
    geolocation.callbackLastLocationFailed = function (id, code) {
        var request = requests[id];
        delete requests[id];
        if (request)
            call(request.failure, positionError(code));
    };
    geolocation.callbackWatchLocationDidUpdate = function (id) {
        var watch = watches[id];
        if (watch)
            call(watch.success, position.apply(null, Array.prototype.slice.call(arguments, 1)));
    };
    geolocation.callbackWatchLocationDidFailed = function (id, code) {
        var watch = watches[id];
        if (watch)
            call(watch.failure, positionError(code));
    };
})();
