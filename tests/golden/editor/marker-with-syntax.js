(function() {
// Register a new language
monaco.languages.register({ id: 'mySpecialLanguage' });

// Register a tokens provider for the language
monaco.languages.setMonarchTokensProvider('mySpecialLanguage', (function() {
    return { tokenizer: { root: [[/[0-9]+/, 'number']] } };
})());

monaco.languages.registerInlayHintsProvider("mySpecialLanguage", {
    provideInlayHints(model, range, token) {
        return {
            hints: [
                {
                    kind: monaco.languages.InlayHintKind.Type,
                    position: { column: 1, lineNumber: line },
                    label: message,
                },
            ],
            dispose: () => {},
        };
    },
});

editor.create({value: atob('bGV0IHggPSAxCg=='), automaticLayout: true, theme: "vs", language: 'mySpecialLanguage', minimap: { enabled: true }, scrollbar: { vertical: "visible" }, cursorSmoothCaretAnimation: false, cursorBlinking: "blink", fontSize: 12,
    autoIndent: "advanced",
    formatOnPaste: true,
    formatOnType: true,
    autoClosingBrackets: "always"
});

var meta = document.createElement('meta'); 
meta.setAttribute('name', 'viewport');
meta.setAttribute('content', 'width=device-width');
document.getElementsByTagName('head')[0].appendChild(meta);

return true;
})();