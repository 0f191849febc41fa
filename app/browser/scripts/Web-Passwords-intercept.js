// Reports the values the user types into the form fields of the page, and new input fields as they
// appear, to the application's "passwordManagement" handler. Runs in the application's own script
// world, so the page can neither see the handler nor forge its messages; frames of another origin
// than the top page report nothing.
// A window the page opens shares the handler with it: each message goes with the name of the view it
// was made in, which the application gives the top frame's world (kevoltaView.name) once the document
// is shown. Messages of every frame wait in the top frame's world until then, and its script sends
// them.
(function () {
    'use strict';
    if (window.__kevoltaPasswordsIntercept)
        return;
    window.__kevoltaPasswordsIntercept = true;

    var handlers = window.webkit && window.webkit.messageHandlers;
    var handler = handlers && handlers.passwordManagement;
    if (!handler)
        return;

    var sameOriginAsTop = false;
    try {
        sameOriginAsTop = window.top === window || window.top.location.origin === window.location.origin;
    } catch (e) {
        sameOriginAsTop = false;
    }
    if (!sameOriginAsTop)
        return;

    // Only the newest messages are kept while the name is awaited: a field's latest value is the one
    // that counts.
    var top = window.top;
    var view = top.kevoltaView || (top.kevoltaView = {});
    if (!Array.isArray(view.waiting))
        view.waiting = [];
    var waitingLimit = 64;
    if (top === window) {
        view.flush = function () {
            while (typeof view.name === 'string' && view.waiting.length)
                handler.postMessage(view.name + ' ' + view.waiting.shift());
        };
        view.flush();
    }

    var skippedTypes = ['hidden', 'submit', 'button', 'reset', 'image', 'file', 'checkbox', 'radio',
        'range', 'color'];

    function capturable(element) {
        if (element instanceof HTMLTextAreaElement)
            return true;
        if (!(element instanceof HTMLInputElement))
            return false;
        return skippedTypes.indexOf((element.type || '').toLowerCase()) < 0;
    }

    function post(message) {
        message.origin = window.location.origin;
        if (view.waiting.length >= waitingLimit)
            view.waiting.shift();
        view.waiting.push(JSON.stringify(message));
        if (typeof view.flush === 'function')
            view.flush();
    }

    function capture(event) {
        var element = event.target;
        // The fill script marks the frame while it puts a saved value back.
        if (window.__kevoltaPasswordsFilling || !capturable(element) || !element.value)
            return;
        post({
            type: 'fieldCaptured',
            field: {
                value: element.value,
                type: element.getAttribute('type'),
                name: element.getAttribute('name'),
                id: element.getAttribute('id'),
                autocomplete: element.getAttribute('autocomplete')
            }
        });
    }

    document.addEventListener('input', capture, true);
    document.addEventListener('change', capture, true);

    function holdsInput(node) {
        return node.nodeType === Node.ELEMENT_NODE &&
            (node instanceof HTMLInputElement || node instanceof HTMLTextAreaElement ||
                node.querySelector('input, textarea') !== null);
    }

    var announced = false;
    new MutationObserver(function (records) {
        var added = records.some(function (record) {
            return Array.prototype.some.call(record.addedNodes, holdsInput);
        });
        if (!added || announced)
            return;
        // One message for a burst of added inputs.
        announced = true;
        setTimeout(function () {
            announced = false;
            post({ type: 'inputAdded' });
        }, 0);
    }).observe(document.documentElement || document, { childList: true, subtree: true });
})();
