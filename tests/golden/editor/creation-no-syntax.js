(function() {


editor.create({value: atob('bGV0IHggPSAxCg=='), automaticLayout: true, theme: "vs", minimap: { enabled: true }, scrollbar: { vertical: "visible" }, cursorSmoothCaretAnimation: false, cursorBlinking: "blink", fontSize: 12,
    autoIndent: "advanced",
    formatOnPaste: true,
    formatOnType: true,
    autoClosingBrackets: "always"
});

var meta = document.createElement('meta'); meta.setAttribute('name', 'viewport'); meta.setAttribute('content', 'width=device-width'); document.getElementsByTagName('head')[0].appendChild(meta);
return true;
})();