// Find in page: highlights every match of a text, scrolls to one of them and clears them again.
// Each text node that holds matches is replaced once by a fragment of its pieces and marks, and a
// clear puts the text back and joins each parent's pieces once, so a page with thousands of
// matches costs one change per text node instead of several per match.
(function () {
    const markClass = "__kevolta_find_highlight";
    let marks = [];

    // Lower case that keeps every index: a character whose lower case has another length (such
    // as a dotted capital I) stays as it is, so positions in the result are positions in text.
    function lowerKeepingIndices(text) {
        const lowered = text.toLowerCase();
        if (lowered.length === text.length)
            return lowered;
        let kept = "";
        for (const character of text) {
            const lower = character.toLowerCase();
            kept += lower.length === character.length ? lower : character;
        }
        return kept;
    }

    function clear() {
        const parents = new Set();
        for (const mark of marks) {
            const parent = mark.parentNode;
            if (!parent)
                continue;
            parent.replaceChild(document.createTextNode(mark.textContent), mark);
            parents.add(parent);
        }
        marks = [];
        for (const parent of parents)
            parent.normalize();
    }

    function textNodesOf(root) {
        const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT, {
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
        return nodes;
    }

    // Replaces node by its text with every match wrapped in a mark; nothing without a match.
    function markMatches(node, needle) {
        const data = node.data;
        const haystack = lowerKeepingIndices(data);
        let at = haystack.indexOf(needle);
        if (at < 0)
            return;
        const fragment = document.createDocumentFragment();
        let from = 0;
        while (at >= 0) {
            if (at > from)
                fragment.appendChild(document.createTextNode(data.slice(from, at)));
            const mark = document.createElement("mark");
            mark.className = markClass;
            mark.textContent = data.slice(at, at + needle.length);
            fragment.appendChild(mark);
            marks.push(mark);
            from = at + needle.length;
            at = haystack.indexOf(needle, from);
        }
        if (from < data.length)
            fragment.appendChild(document.createTextNode(data.slice(from)));
        node.parentNode.replaceChild(fragment, node);
    }

    function highlight(text) {
        clear();
        if (typeof text !== "string" || text.length === 0 || !document.body)
            return 0;
        const needle = lowerKeepingIndices(text);
        for (const node of textNodesOf(document.body))
            markMatches(node, needle);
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
