// Monarch tokens for prompt code: instructions in plain words mixed with program lines in the agent's
// scripting dialect (Swift syntax), placeholders in braces ({{name}} or {name}), sections in tags
// (<context> ... </context>) and headings ("# Steps").
return {
  defaultToken: "",
  tokenPostfix: ".kevoltaPrompt",

  keywords: [
    "let", "var", "func", "return", "if", "else", "guard", "for", "in", "while", "repeat",
    "break", "continue", "switch", "case", "default", "do", "try", "catch", "throw", "await",
    "async", "struct", "enum", "true", "false", "nil"
  ],

  operators: [
    "=", "==", "!=", "<", ">", "<=", ">=", "&&", "||", "!", "+", "-", "*", "/", "%", "+=", "-=",
    "->", "...", "..<", "??"
  ],

  symbols: /[=><!~?:&|+\-*\/\^%.]+/,
  escapes: /\\(?:[0\\tnr"']|u\{[0-9A-Fa-f]{1,8}\})/,

  tokenizer: {
    root: [
      [/^\s*#{1,6}\s.*$/, "keyword.heading"],
      [/\{\{\s*[A-Za-z_][\w.]*\s*\}\}/, "variable.placeholder"],
      [/\{[A-Za-z_][\w.]*\}/, "variable.placeholder"],
      [/<\/?[A-Za-z_][\w-]*\s*>/, "tag"],
      { include: "@whitespace" },
      [/[A-Z][\w]*(?=\s*\()/, "type.identifier"],
      [/[a-z_][\w]*/, { cases: { "@keywords": "keyword", "@default": "identifier" } }],
      [/[A-Z][\w]*/, "identifier"],
      [/\d+(\.\d+)?/, "number"],
      [/"/, { token: "string.quote", next: "@string" }],
      [/[{}()\[\]]/, "@brackets"],
      [/@symbols/, { cases: { "@operators": "operator", "@default": "" } }],
      [/[;,]/, "delimiter"]
    ],

    whitespace: [
      [/\s+/, "white"],
      [/\/\*/, "comment", "@comment"],
      [/\/\/.*$/, "comment"]
    ],

    comment: [
      [/[^\/*]+/, "comment"],
      [/\*\//, "comment", "@pop"],
      [/[\/*]/, "comment"]
    ],

    string: [
      [/\\\(/, { token: "operator", next: "@interpolation" }],
      [/@escapes/, "string.escape"],
      [/\\./, "string.escape.invalid"],
      [/[^\\"]+/, "string"],
      [/"/, { token: "string.quote", next: "@pop" }]
    ],

    interpolation: [
      [/\)/, { token: "operator", next: "@pop" }],
      { include: "@root" }
    ]
  }
};
