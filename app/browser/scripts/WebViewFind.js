// Find in page: highlights every match of a text, scrolls to one of them and clears them again.
//
// Where the engine paints named highlights, every match is a Range in one highlight and the page's
// nodes are never touched: no change to the document, its layout or its accessibility tree, so a
// page with thousands of matches is marked in a few milliseconds. The match scrolled to is also in
// a second highlight of its own colour. Elsewhere each text node holding matches is replaced once
// by a fragment of its pieces and <mark> elements, and a clear puts the text back and joins each
// parent's pieces once.
(function () {
    const markClass = "__kevolta_find_highlight";
    const currentName = "__kevolta_find_current";
    const paintsRanges =
        typeof Highlight === "function" && typeof CSS !== "undefined" && !!CSS.highlights &&
        typeof CSSStyleSheet === "function" && "adoptedStyleSheets" in document;
    let matches = []; // Ranges, or <mark> elements where ranges cannot be painted
    let sheet = null;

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

    // The colours of both highlights, in a sheet of our own beside the page's (a page that
    // replaces its sheets gets ours back with the next search).
    function ensureSheet() {
        if (!sheet) {
            sheet = new CSSStyleSheet();
            sheet.replaceSync(
                "::highlight(" + markClass + ") { background-color: #ffe45c; color: black; }\n" +
                "::highlight(" + currentName + ") { background-color: #ff9d3b; color: black; }");
        }
        if (!document.adoptedStyleSheets.includes(sheet))
            document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
    }

    function clear() {
        if (paintsRanges) {
            // Emptied before they go, and our colours taken off the page: the engine repaints the
            // text they covered only for a change of the ranges or of the style.
            for (const name of [markClass, currentName]) {
                const highlight = CSS.highlights.get(name);
                if (highlight)
                    highlight.clear();
                CSS.highlights.delete(name);
            }
            if (sheet && document.adoptedStyleSheets.includes(sheet))
                document.adoptedStyleSheets = document.adoptedStyleSheets.filter((s) => s !== sheet);
            matches = [];
            return;
        }
        const parents = new Set();
        for (const mark of matches) {
            const parent = mark.parentNode;
            if (!parent)
                continue;
            parent.replaceChild(document.createTextNode(mark.textContent), mark);
            parents.add(parent);
        }
        matches = [];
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

    // Where needle starts in node's text, in order.
    function matchStarts(node, needle) {
        const haystack = lowerKeepingIndices(node.data);
        const starts = [];
        for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + needle.length))
            starts.push(at);
        return starts;
    }

    function rangeMatches(node, starts, length) {
        for (const at of starts) {
            const range = document.createRange();
            range.setStart(node, at);
            range.setEnd(node, at + length);
            matches.push(range);
        }
    }

    // Replaces node by its text with every match wrapped in a mark.
    function markMatches(node, starts, length) {
        const data = node.data;
        const fragment = document.createDocumentFragment();
        let from = 0;
        for (const at of starts) {
            if (at > from)
                fragment.appendChild(document.createTextNode(data.slice(from, at)));
            const mark = document.createElement("mark");
            mark.className = markClass;
            mark.textContent = data.slice(at, at + length);
            fragment.appendChild(mark);
            matches.push(mark);
            from = at + length;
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
        for (const node of textNodesOf(document.body)) {
            const starts = matchStarts(node, needle);
            if (starts.length === 0)
                continue;
            if (paintsRanges)
                rangeMatches(node, starts, needle.length);
            else
                markMatches(node, starts, needle.length);
        }
        if (paintsRanges && matches.length > 0) {
            ensureSheet();
            const all = new Highlight();
            for (const range of matches)
                all.add(range);
            CSS.highlights.set(markClass, all);
        }
        return matches.length;
    }

    function scrollTo(index) {
        const match = matches[index];
        if (!match)
            return;
        if (paintsRanges) {
            const holder = match.startContainer.parentElement;
            if (holder)
                holder.scrollIntoView({ behavior: "smooth", block: "center" });
            CSS.highlights.set(currentName, new Highlight(match));
            return;
        }
        match.scrollIntoView({ behavior: "smooth", block: "center" });
        match.animate([{ transform: "scale(1.4)" }, { transform: "scale(1)" }], { duration: 300 });
    }

    window.WKWebView_highlightText = highlight;
    window.WKWebView_clearHighlights = clear;
    window.WKWebView_animateAndScrollToHighlight = scrollTo;
})();
