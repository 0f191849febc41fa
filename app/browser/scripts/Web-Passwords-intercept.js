// Reports the values the user types into the form fields of the page, and new input fields as they
// appear, to the application's "passwordManagement" handler. Runs in the application's own script
// world, so the page can neither see the handler nor forge its messages; frames of another origin
// than the top page report nothing.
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
        handler.postMessage(JSON.stringify(message));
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
