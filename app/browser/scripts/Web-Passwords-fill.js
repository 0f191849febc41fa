// Puts a saved value back into the page's form field that has the given type, name, id and
// autocomplete attributes (null: the attribute is absent). Runs in the application's own script
// world; the values arrive as arguments, never as script text.
(function () {
    'use strict';
    if (window._passwordmanagement_fillFormField)
        return;

    function matches(element, type, name, id, autocomplete) {
        return element.getAttribute('type') === type && element.getAttribute('name') === name &&
            element.getAttribute('id') === id && element.getAttribute('autocomplete') === autocomplete;
    }

    window._passwordmanagement_fillFormField = function (value, type, name, id, autocomplete) {
        if (value === null || value === undefined)
            return false;
        var inputs = document.querySelectorAll('input, textarea');
        for (var i = 0; i < inputs.length; ++i) {
            var element = inputs[i];
            if (!matches(element, type, name, id, autocomplete))
                continue;
            window.__kevoltaPasswordsFilling = true;
            try {
                element.value = value;
                element.dispatchEvent(new Event('input', { bubbles: true }));
                element.dispatchEvent(new Event('change', { bubbles: true }));
            } finally {
                window.__kevoltaPasswordsFilling = false;
            }
            return true;
        }
        return false;
    };
})();
