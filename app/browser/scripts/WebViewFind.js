// Find in page: highlights every match of a text, scrolls to one of them and clears them again.
(function () {
    const markClass = "__kevolta_find_highlight";
    let marks = [];

    function clear() {
        for (const mark of marks) {
            const parent = mark.parentNode;
            if (!parent)
                continue;
            parent.replaceChild(document.createTextNode(mark.textContent), mark);
            parent.normalize();
        }
        marks = [];
    }

    function highlight(text) {
        clear();
        if (typeof text !== "string" || text.length === 0 || !document.body)
            return 0;
        const needle = text.toLowerCase();
        const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT, {
            acceptNode(node) {
                const parent = node.parentElement;
                if (!parent || parent.closest("script, style, noscript"))
                    return NodeFilter.FILTER_REJECT;
                return NodeFilter.FILTER_ACCEPT;
            },
        });
        const nodes = [];
        for (let node = walker.nextNode(); node; node = walker.nextNode())
            nodes.push(node);
        for (const node of nodes) {
            let rest = node;
            for (;;) {
                const at = rest.data.toLowerCase().indexOf(needle);
                if (at < 0)
                    break;
                const match = rest.splitText(at);
                rest = match.splitText(needle.length);
                const mark = document.createElement("mark");
                mark.className = markClass;
                mark.textContent = match.data;
                match.parentNode.replaceChild(mark, match);
                marks.push(mark);
            }
        }
        return marks.length;
    }

    function scrollTo(index) {
        const mark = marks[index];
        if (!mark)
            return;
        mark.scrollIntoView({ behavior: "smooth", block: "center" });
        mark.animate([{ transform: "scale(1.4)" }, { transform: "scale(1)" }], { duration: 300 });
    }

    window.WKWebView_highlightText = highlight;
    window.WKWebView_clearHighlights = clear;
    window.WKWebView_animateAndScrollToHighlight = scrollTo;
})();
