(function() {
// Register a new language
monaco.languages.register({ id: 'mySpecialLanguage' });

// Register a tokens provider for the language
monaco.languages.setMonarchTokensProvider('mySpecialLanguage', (function() {
    return { tokenizer: { root: [[/[0-9]+/, 'number']] } };
})());

editor.create({value: atob('w6nmvKIgeA=='), automaticLayout: true, theme: "vs-dark", language: 'mySpecialLanguage', minimap: { enabled: false }, scrollbar: { vertical: "hidden" }, cursorSmoothCaretAnimation: true, cursorBlinking: "phase", fontSize: 14,
    autoIndent: "advanced",
    formatOnPaste: true,
    formatOnType: true,
    autoClosingBrackets: "always"
});

var meta = document.createElement('meta'); meta.setAttribute('name', 'viewport'); meta.setAttribute('content', 'width=device-width'); document.getElementsByTagName('head')[0].appendChild(meta);
return true;
})();