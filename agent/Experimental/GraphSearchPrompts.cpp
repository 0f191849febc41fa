/*
 * Assembles the system prompts from constant text pieces. The chain, graph and free-text planning
 * prompts share the opening, the first two also share the planning rules, and both graph prompts
 * share the graph format, so an edit to a piece reaches every prompt built on it. Each function
 * builds its text once, on first use, and returns a reference that stays valid until the program's
 * statics are destroyed. The placeholders are still in the returned text, so a caller has to fill
 * them in on a copy of its own.
 */
#include "agent/Experimental/GraphSearchPrompts.h"

namespace kv::agent::graphSearchPrompts {

namespace {

// The pieces are plain character pointers, initialised at compile time, so a prompt can be built
// even during the start-up of other statics. The closing line break makes the next piece start on
// its own line.
const char* const opening =
    "You are a planning agent for solving GUI navigation tasks. You will be provided the initial "
    "configuration of a system including accessibility, screenshot and other information. You need to solve "
    "the following task: TASK_DESCRIPTION. \n";

// Shared by the chain and graph planners only. The free-text planner words similar rules for
// itself, so a rule meant for all three has to be changed there as well. The final line break
// keeps the output format that follows apart from the rules.
const char* const planningRules =
    "You will describe in as much detail as possible the steps required to complete the task by a GUI agent. "
    "Do not include verification steps in your plan; that is not necessary. Make the plan as concise as "
    "possible: leave out unnecessary steps and steps with side effects, and choose the steps with the "
    "shortest execution time. Take the current state of the system into account and do not plan steps that "
    "are already done. The system is a Linux (X11) desktop: keyboard shortcuts use the Ctrl key. You must "
    "follow a dependency structure. Note that the execution agent that will complete your plan can't "
    "actually see everything thats visible to you.\n";

// The order of the steps is carried by their position in the array, so there are no edges. A plan
// of one step reads {"nodes": [{"name": "Press the button", "info": "Click Press Me once"}]}
// between the tags. The tags and key names shape what the model sends back, so whatever reads the
// reply has to change together with them.
const char* const chainFormat =
    "You must generate a structured JSON output that represents the plan as a linear sequence of steps.\n"
    "The output must be a valid JSON object wrapped in <json></json> tags, with the following structure:\n"
    "<json>\n"
    "{\n"
    "  \"nodes\": [\n"
    "    {\n"
    "      \"name\": \"Short name or brief description of the step\",\n"
    "      \"info\": \"Detailed information about executing this step\"\n"
    "    }\n"
    "  ]\n"
    "}\n"
    "</json>\n"
    "Guidelines:\n"
    "1. Each node in the \"nodes\" array should contain 'name' and 'info' fields.\n"
    "   a. 'name' should be a concise, one-line description of the subtask.\n"
    "   b. 'info' should contain all available information about executing that subtask.\n"
    "2. The array of nodes must be a sequence of steps that can be executed by a GUI agent step by step.\n"
    "4. Do not include repeated or optional steps. Any extra information should be incorporated into the "
    "'info' field of the relevant node.\n"
    "Provide the output in this JSON format within the <json></json> tags. Ensure the JSON is valid and "
    "properly escaped.";

// An edge is a pair, source first and target second, and repeats the name and info of both nodes
// instead of using an index; only those texts tie an edge to its nodes. For step A before step B
// the nodes are A and B and the one edge is [A, B].
const char* const graphFormat =
    "You must generate a structured JSON output that represents the plan as a directed acyclic graph (DAG).\n"
    "The output must be a valid JSON object wrapped in <json></json> tags, with the following structure:\n"
    "<json>\n"
    "{\n"
    "  \"nodes\": [\n"
    "    {\n"
    "      \"name\": \"Short name or brief description of the step\",\n"
    "      \"info\": \"Detailed information about executing this step\"\n"
    "    }\n"
    "  ],\n"
    "  \"edges\": [\n"
    "    [\n"
    "      {\"name\": \"Name of the source node\", \"info\": \"Info of the source node\"},\n"
    "      {\"name\": \"Name of the target node\", \"info\": \"Info of the target node\"}\n"
    "    ]\n"
    "  ]\n"
    "}\n"
    "</json>\n"
    "Guidelines:\n"
    "1. Each node in the \"nodes\" array should contain 'name' and 'info' fields.\n"
    "   a. 'name' should be a concise, one-line description of the subtask.\n"
    "   b. 'info' should contain all available information about executing that subtask from the original "
    "plan. Do not remove or edit any information from the 'info' field.\n"
    "2. The \"edges\" array should represent the connections between nodes, showing the order and "
    "dependencies of the steps.\n"
    "3. The graph must be a directed acyclic graph (DAG) and must be connected.\n"
    "4. Do not include repeated or optional steps in the graph. Any extra information should be "
    "incorporated into the 'info' field of the relevant node.\n"
    "Provide the output in this JSON format within the <json></json> tags. Ensure the JSON is valid and "
    "properly escaped.";

} // namespace

// The first operand has to be a std::string, since two character pointers cannot be added; the
// rest then appends from left to right. The markers around the knowledge show the model where
// inserted text of several lines ends and the rules begin.
const std::string& chainPlanner() {
    static const std::string text =
        std::string(opening) +
        "You may refer to the following retrieved knowledge if you think they are "
        "useful:\n<beginning of retrieved knowledge>\nRETRIEVED_KNOWLEDGE\n<end of "
        "retrieved knowledge>\n" +
        planningRules + chainFormat;
    return text;
}

// The knowledge is inserted inline, without end markers; the line break after the placeholder is
// what separates it from the rules.
const std::string& graphPlanner() {
    static const std::string text = std::string(opening) +
                                    "You may refer to the following retrieved knowledge if you think they "
                                    "are useful: RETRIEVED_KNOWLEDGE\n" +
                                    planningRules + graphFormat;
    return text;
}

// Adds no output format, so the plan comes back as prose and the steps may stand in any order. The
// planToGraph prompt covers the other half: it asks for a given plan to be turned into nodes and
// edges, which is where the dependencies get fixed.
const std::string& planWriter() {
    static const std::string text =
        std::string(opening) +
        "You may refer to the following retrieved knowledge if you think they are useful: "
        "RETRIEVED_KNOWLEDGE\n"
        "You will describe in as much detail as possible the steps required to complete the task by a GUI "
        "agent. Please provide the plan in a step-by-step format. Do not include verification steps, keep "
        "the "
        "plan as concise as possible and leave out steps that are already done. The system is a Linux (X11) "
        "desktop: keyboard shortcuts use the Ctrl key. You don't need to arrange the steps in order just "
        "list "
        "out everything that needs to be done. You may follow a dependency structure. Note that the "
        "execution "
        "agent that will complete your plan can't actually see everything thats visible to you.";
    return text;
}

// Contains neither placeholder, so the plan to convert has to reach the model in a message and not
// through this text.
const std::string& planToGraph() {
    static const std::string text =
        std::string(
            "You are a plan to Dependency Graph conversion agent. Your task is to analyze a given plan "
            "and generate a structured JSON output representing the plan and its corresponding "
            "directed acyclic graph (DAG).\n") +
        graphFormat;
    return text;
}

// Element ids are row numbers of one reading of a window and mean nothing in a later run, hence
// the placeholders. A trajectory with Click(id: 7) and then Move(id: 3) should come back with
// element1_id and element2_id in their places. Keeping the parameter count leaves each action in a
// form that can be called again.
const std::string& subtaskSummarization() {
    static const std::string text =
        "You are a summarization agent designed to analyze a trajectory of desktop task execution.\n"
        "You will summarize the correct plan and grounded actions based on the whole trajectory of a "
        "subtask, "
        "ensuring the summarized plan contains only correct and necessary steps.\n"
        "**ATTENTION**\n"
        "1. Summarize only the correct and necessary steps: use the verification output of the trajectory to "
        "filter out repeated or incorrect steps.\n"
        "2. Replace every actual element id in the grounded actions by a placeholder (element1_id, "
        "element2_id, \u2026) in order of appearance, keeping the number of parameters of each action.\n"
        "3. Use only grounded actions that occur in the trajectory.\n"
        "4. Give each step in exactly this format:\n"
        "    Action: [Description of the correct action]\n"
        "    Grounded Action: [Grounded actions with element_id replacement]\n"
        "5. Leave out every other detail.";
    return text;
}

// Unlike the subtask summary, this covers failed tasks too and leaves grounded actions out, so the
// result is advice in words that still applies when the window's numbering differs. The desktop
// test shows its use: the reply to the first task turns up in the planner's system prompt for the
// second, after "Similar experience:".
const std::string& lifelongReflection() {
    static const std::string text =
        "You are a summarization agent designed to analyze a trajectory of desktop task execution.\n"
        "You have access to the Task Description and Whole Trajectory including plan, verification and "
        "reflection at each step.\n"
        "Your summarized information will be referred to by another agent when performing the tasks.\n"
        "If the task was completed successfully, summarize the successful plan. Otherwise, give the reasons "
        "why the task failed and suggestions that would avoid the failure.\n"
        "**ATTENTION**\n"
        "1. Summarize only the correct plan, without redundant steps.\n"
        "2. Do not include grounded actions.\n"
        "3. Include the keyboard shortcuts (Ctrl on this Linux desktop) that were used successfully.\n"
        "4. Make every suggestion something the agent can do with its actions.\n"
        "5. Don't generate high-level suggestions (e.g., Implement Error Handling).";
    return text;
}

// Asks for advice only when the trajectory looks abnormal; otherwise the model should let the
// agent go on, as with the reply "Continue as planned." in the desktop test. The last rule keeps
// it from arguing with the chosen action, so that it looks at the course of the run instead.
const std::string& executorReflection() {
    static const std::string text =
        "You are a reflection agent designed to assist in task execution by analyzing a trajectory of task "
        "execution until this time step and providing feedback for the next step prediction.\n"
        "You have access to the Task Description and the Current Trajectory, and the image for each step; "
        "the "
        "most recent image shows what happened after the latest action.\n"
        "You should ONLY provide informative reflection feedback (potential mitigation alternatives) based "
        "on "
        "your expertise for the planning agent when you observe the abnormal trajectory (e.g., contain "
        "consecutive failures).\n"
        "Otherwise, let the agent continue to proceed as planned.\n"
        "Avoid information about specific planning or actions, and do not repeat earlier reflection "
        "feedback.\n"
        "Assume the grounded action is correct, do not judge about it.";
    return text;
}

} // namespace kv::agent::graphSearchPrompts
