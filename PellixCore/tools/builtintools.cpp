/*
 * Registers the built-in tools, each as a definition for the model paired with a handler that
 * checks arguments, runs the work and wraps the answer. Cheap bodies go through sync and file
 * access through onDisk, while the others are coroutines that await a service. Handlers share the
 * services taken from the options by shared pointer. Tools whose service is absent are left out,
 * except that notifications, the clipboard and the script engine have defaults. Missing required
 * arguments and failures come back as error results, so the model can read them.
 */
#include "tools/builtintools.h"

#include "PellixJS/jssandbox.h"
#include "async/poolwork.h"
#include "text/textutil.h"
#include "toolsafety/toolresultjson.h"
#include "tools/builtincalculatortools.h"
#include "tools/builtinimagetool.h"
#include "tools/builtinpdftool.h"

namespace pellix::tools::BuiltInTools {

using text::Json;

namespace {

// Wraps an answer that carries no attachment.
chat::ToolExecution text(QString result) { return {std::move(result), std::nullopt}; }

// A tool whose body is synchronous and cheap.
ToolRegistry::Handler sync(std::function<chat::ToolExecution(const ToolArguments &)> body) {
    // The body runs on the thread that runs the handler, so a slow one would block it. The stop
    // token is ignored because there is no waiting to cut short.
    return [body = std::move(body)](ToolArguments arguments, std::stop_token) -> QCoro::Task<chat::ToolExecution> {
        co_return body(arguments);
    };
}

// A tool whose body reads or writes files: on the pool, so a slow disk never holds the event loop.
ToolRegistry::Handler onDisk(std::function<chat::ToolExecution(const ToolArguments &)> body) {
    // The job gets its own copy of the body and takes over the arguments, so it refers to nothing
    // in this closure or frame while it is on another thread. A stop request does not interrupt
    // it.
    return [body = std::move(body)](ToolArguments arguments, std::stop_token) -> QCoro::Task<chat::ToolExecution> {
        auto work = async::onPool<chat::ToolExecution>(
            [body, arguments = std::move(arguments)] { return body(arguments); });
        co_return co_await std::move(work);
    };
}

}  // namespace

// Without web search, weather, image generator and personal data 13 tools are registered; with all
// four there are 21. Handlers copy what they need, so the options may go away once this returns.
void install(ToolRegistry &registry, Options options) {
    using P = ToolRegistry::Parameter;
    // Copied into each file handler below. The object holds just the optional folder override, so
    // the copies work on the same folder.
    const BuiltInFileTools files = options.files;
    std::shared_ptr<NotificationScheduler> notifications = options.notifications;
    // Created once here and shared by the timer calls. The scheduler has to live on after a call
    // ends, because destroying it would drop the timers still running.
    if (!notifications) notifications = std::make_shared<FreedesktopNotificationScheduler>();
    std::shared_ptr<Clipboard> clipboard = options.clipboard;
    // The default needs no desktop: without a QGuiApplication it reads as empty and ignores
    // writes.
    if (!clipboard) clipboard = std::make_shared<SystemClipboard>();
    registry.add({ToolRegistry::definition(
                      "mcp_calculator",
                      "Evaluates a mathematical expression. Supports +, -, *, /, parentheses, sqrt(), percentages (e.g. "
                      "'15% of 200'), and pi.",
                      {P{"expression", "string", "The math expression to evaluate."}}),
                  sync([](const ToolArguments &a) {
                      // A missing argument is an error result rather than an exception, so the
                      // model can correct its call. The other handlers follow the same pattern.
                      const auto expression = a.string("expression");
                      if (!expression) return ToolRegistry::fixedError("Missing expression");
                      return text(BuiltInCalculatorTools::calculate(*expression));
                  })});
    // Both web tools hang on this one service and share it through their captures. They pass false
    // for offeredAlways, so being registered does not by itself mean being offered.
    if (auto web = options.webSearch) {
        registry.add({ToolRegistry::definition(
                          "mcp_web_search",
                          "Searches the web via DuckDuckGo and returns title, URL, and snippets. Use this to find "
                          "current events, facts, or context.",
                          {P{"query", "string", "The search query."}}),
                      [web](ToolArguments a, std::stop_token stop) -> QCoro::Task<chat::ToolExecution> {
                          const auto query = a.string("query");
                          if (!query) co_return ToolRegistry::fixedError("Missing query");
                          // The result stays empty until search and encoding have both succeeded,
                          // so one test after the try block covers a failure in either.
                          std::optional<QString> result;
                          QString failure;
                          try {
                              // The stop token goes along, so the service can give up a search
                              // that is no longer wanted.
                              auto searching = web->search(*query, stop);
                              auto found = co_await std::move(searching);
                              result = mcp::WebSearchMCP::encodeResults(std::move(found));
                          } catch (const std::exception &e) {
                              // The exception's text is kept and passed on, which lets the model
                              // tell one failed search from another.
                              failure = QString::fromUtf8(e.what());
                          }
                          if (!result) co_return ToolRegistry::error(QStringLiteral("Tool execution failed: ") + failure);
                          co_return text(*result);
                      },
                      /*offeredAlways=*/false});
        registry.add({ToolRegistry::definition("mcp_fetch_url", "Fetches and returns the text content of a specific URL.",
                                               {P{"url", "string", "The full URL to fetch (e.g. https://example.com/page)."}}),
                      [web](ToolArguments a, std::stop_token stop) -> QCoro::Task<chat::ToolExecution> {
                          const auto url = a.string("url");
                          if (!url) co_return ToolRegistry::fixedError("Missing url");
                          // Fetching uses the same shape as searching: the page is set on success,
                          // the message on failure.
                          std::optional<QString> page;
                          QString failure;
                          try {
                              auto fetching = web->fetch(*url, stop);
                              page = co_await std::move(fetching);
                          } catch (const std::exception &e) {
                              failure = QString::fromUtf8(e.what());
                          }
                          if (!page) co_return ToolRegistry::error(QStringLiteral("Tool execution failed: ") + failure);
                          // The page is put into a JSON string instead of being returned bare, so
                          // its text stays data under "content".
                          co_return text(ToolResultJSON::encode(Json{{"content", page->toStdString()}}));
                      },
                      false});
    }
    if (auto weather = options.weather)
        registry.add({ToolRegistry::definition(
                          "mcp_weather",
                          "Gets current weather and 5-day forecast for any city. Returns temperature, humidity, wind "
                          "speed, and conditions.",
                          {P{"city", "string", "The city name (e.g. 'London', 'New York', 'Tokyo')."}}),
                      [weather](ToolArguments a, std::stop_token stop) -> QCoro::Task<chat::ToolExecution> {
                          // The name is passed on as the model wrote it.
                          const auto city = a.string("city");
                          if (!city) co_return ToolRegistry::fixedError("Missing city");
                          std::optional<QString> result;
                          // Whatever goes wrong in the lookup ends in one fixed message below,
                          // without the cause, unlike the web tools, which report it.
                          try {
                              auto lookup = weather->weather(*city, stop);
                              result = co_await std::move(lookup);
                          } catch (...) {
                          }
                          if (!result) co_return ToolRegistry::fixedError("Weather lookup failed");
                          // Returned as it comes, with no JSON wrapping added here.
                          co_return text(*result);
                      }});
    registry.add({ToolRegistry::definition(
                      "mcp_unit_converter",
                      "Converts between units. Categories: temperature, length, mass, speed, volume, area.",
                      {P{"value", "number", "The numeric value to convert."},
                       P{"from", "string", "Source unit (e.g. 'kg', 'fahrenheit', 'miles')."},
                       P{"to", "string", "Target unit (e.g. 'pounds', 'celsius', 'km')."},
                       P{"category", "string", "Unit category: temperature, length, mass, speed, volume, or area."}}),
                  sync([](const ToolArguments &a) {
                      // The value is read as a number and the other three as strings. All four are
                      // needed, and a single message names them together, whichever is missing.
                      const auto value = a.number("value");
                      const auto from = a.string("from"), to = a.string("to"), category = a.string("category");
                      if (!value || !from || !to || !category)
                          return ToolRegistry::fixedError("Missing value, from, to, or category");
                      return text(BuiltInCalculatorTools::convertUnits(*value, *from, *to, *category));
                  })});
    registry.add({ToolRegistry::definition(
                      "mcp_timer_reminder", "Sets a countdown timer that fires a notification after the specified seconds.",
                      {P{"seconds", "integer", "Number of seconds for the timer."},
                       P{"label", "string", "Label for the timer notification."}}),
                  [notifications](ToolArguments a, std::stop_token) -> QCoro::Task<chat::ToolExecution> {
                      // Missing arguments are filled in rather than refused. A call with neither
                      // sets 60 seconds, reported as "1m 0s", with the label "Timer". The default
                      // text for an empty label in setTimer is thus reached when the model sends
                      // an empty string.
                      auto setting = BuiltInTimerTool::setTimer(notifications, a.integer("seconds").value_or(60),
                                                                a.string("label").value_or(QStringLiteral("Timer")));
                      auto done = co_await std::move(setting);
                      co_return text(std::move(done));
                  }});
    registry.add({ToolRegistry::definition("mcp_describe_image",
                                           "Reads the text in an image attachment (on-device text recognition) and returns the lines "
                                           "found. It does not recognise objects or scenes, so \"labels\" is always empty.",
                                           {P{"image_base64", "string", "Base64-encoded image data from an attachment."}}),
                  [](ToolArguments a, std::stop_token stop) -> QCoro::Task<chat::ToolExecution> {
                      // Not const, because the string is moved into the decoder below.
                      auto image = a.string("image_base64");
                      if (!image) co_return ToolRegistry::fixedError("Missing image_base64");
                      a = {};  // the only copy of a large argument is the one being decoded
                      std::optional<QString> result;
                      // describeImage answers bad or oversized images itself with error JSON,
                      // which counts as a result here. What it throws is a recogniser failure, and
                      // that becomes the fixed message below.
                      try {
                          auto describing = BuiltInImageTool::describeImage(std::move(*image), stop);
                          result = co_await std::move(describing);
                      } catch (...) {
                      }
                      if (!result) co_return ToolRegistry::fixedError("Image description failed");
                      co_return text(*result);
                  }});
    if (auto generator = options.imageGenerator) {
        // Builds the definition from the generator's present state. It runs once for the
        // registration and is also handed to the registry, so the description can change when a
        // model is downloaded or removed.
        auto describe = [generator] {
            const std::vector<P> parameters = {
                P{"prompt", "string", "Description of the image to generate."},
                P{"width", "integer",
                  "Image width in pixels (default 512). Ignored when a real local diffusion model handles the request — "
                  "its output resolution is fixed.",
                  false},
                P{"height", "integer",
                  "Image height in pixels (default 512). Ignored when a real local diffusion model handles the request "
                  "— its output resolution is fixed.",
                  false}};
            // The parameters are the same in both cases; just the description depends on whether a
            // model is there.
            return ToolRegistry::definition(
                "mcp_generate_image",
                generator->hasDownloadedModels()
                    ? QStringLiteral("Generates an image on-device using a downloaded Stable Diffusion model. Describe "
                                     "the desired image in the prompt.")
                    : QStringLiteral("Generates a stylized (non-photorealistic) image on-device from a text description "
                                     "using procedural gradients/patterns — not a real generative model. Include color "
                                     "names and style hints. A real on-device diffusion model can be downloaded in "
                                     "Settings → Local Image Models."),
                parameters);
        };
        registry.add({describe(),
                      [generator](ToolArguments a, std::stop_token stop) -> QCoro::Task<chat::ToolExecution> {
                          const auto prompt = a.string("prompt");
                          if (!prompt) co_return ToolRegistry::fixedError("Missing prompt");
                          // A missing side counts as 512, and a given one goes through the same
                          // clamp, so the generator does not see the model's raw number.
                          const int width = clampedImageSide(a.integer("width").value_or(512));
                          const int height = clampedImageSide(a.integer("height").value_or(512));
                          // Left empty when generating throws, and the exception's text then
                          // becomes the error.
                          std::optional<ImageGenerating::Image> image;
                          QString failure;
                          try {
                              auto generating = generator->generate(*prompt, width, height, stop);
                              image = co_await std::move(generating);
                          } catch (const std::exception &e) {
                              failure = QString::fromUtf8(e.what());
                          }
                          // This has to come before the attachment is made, which reads the image.
                          if (!image) co_return ToolRegistry::error(failure);
                          // The picture goes back with this call's own result, to the chat that asked.
                          auto attachment = store::ChatAttachment::make(QStringLiteral("generated_image.png"),
                                                                        QStringLiteral("image/png"),
                                                                        QString::fromLatin1(image->png.toBase64()));
                          // The JSON does not contain the picture; it says that there is one and
                          // which engine made it, so a placeholder is not mistaken for a diffusion
                          // result. The PNG travels beside it as a Base64 attachment.
                          co_return chat::ToolExecution{
                              ToolResultJSON::encode(
                                  Json{{"status", "generated"},
                                       {"engine", image->isPlaceholder ? "placeholder" : "local_diffusion"}}),
                              std::move(attachment)};
                      },
                      true, describe});
    }
    // The answer is an instruction followed by the text itself, which the calling model then
    // carries out.
    registry.add({ToolRegistry::definition("mcp_summarize_text", "Summarizes long text into concise bullet points.",
                                           {P{"text", "string", "The text content to summarize."},
                                            P{"max_points", "integer", "Maximum number of bullet points (default 5).", false}}),
                  sync([](const ToolArguments &a) {
                      const auto body = a.string("text");
                      if (!body) return ToolRegistry::fixedError("Missing text");
                      // The count goes into the instruction unchecked: 3 gives "into 3 concise
                      // bullet points", and a missing one gives 5. The text is cut to its first
                      // 3000 graphemes, not code units, so an emoji built from several code points
                      // is not split at the end.
                      const qint64 points = a.integer("max_points").value_or(5);
                      // The calling model writes the summary; no model runs here.
                      return text(ToolResultJSON::encode(
                          Json{{"instruction", (QStringLiteral("Summarize the following text into ") +
                                                QString::number(points) + QStringLiteral(" concise bullet points"))
                                                   .toStdString()},
                               {"text", text::graphemePrefix(*body, 3000).toStdString()}}));
                  })});
    // The engine is chosen once, at registration: the one from the options or else the standard
    // sandbox. The handler keeps it for later calls.
    registry.add({ToolRegistry::definition(
                      "mcp_execute_javascript",
                      "Runs JavaScript on the device in a locked-down engine (no network, files or timers). Use this to "
                      "process data, parse strings, or solve complex logic. Returns the evaluation result or console "
                      "logs. A script that runs away is stopped after about 5 seconds.",
                      {P{"code", "string", "The JavaScript code to execute. Max execution time is 5 seconds."}}),
                  [scripts = options.javascript ? options.javascript : js::JSSandbox::standard()](
                      ToolArguments a, std::stop_token) -> QCoro::Task<chat::ToolExecution> {
                      const auto code = a.string("code");
                      if (!code) co_return ToolRegistry::fixedError("Missing code parameter");
                      // The stop token is not passed on, so what bounds a script's run is the
                      // standard limits given here.
                      auto run = scripts->execute(*code, js::JSLimits::standard);
                      auto done = co_await std::move(run);
                      co_return text(std::move(done));
                  }});
    // The calendar and reminder tools are registered together when this service is there. The
    // contact search depends on it too, but is added further down, after the file tools.
    if (auto personal = options.personalData) {
        registry.add({ToolRegistry::definition(
                          "mcp_create_event", "Creates a calendar event. Asks for Calendar access the first time it's used.",
                          {P{"title", "string", "Event title."},
                           P{"startDate", "string", "Start time, ISO 8601 (e.g. 2026-07-10T15:00:00Z)."},
                           P{"endDate", "string", "End time, ISO 8601."},
                           P{"notes", "string", "Optional notes for the event.", false}}),
                      [personal](ToolArguments a, std::stop_token stop) -> QCoro::Task<chat::ToolExecution> {
                          // The dates stay strings here. Checking and reading them is left to the
                          // service.
                          const auto title = a.string("title"), start = a.string("startDate"), end = a.string("endDate");
                          if (!title || !start || !end) co_return ToolRegistry::fixedError("Missing title, startDate, or endDate");
                          // The notes are handed over as an optional, so the service can tell
                          // missing notes from given ones. The stop token lets a call be given up
                          // while it waits.
                          auto creating = personal->createEvent(*title, *start, *end, a.string("notes"), stop);
                          auto done = co_await std::move(creating);
                          co_return text(std::move(done));
                      }});
        registry.add({ToolRegistry::definition(
                          "mcp_query_calendar",
                          "Lists calendar events within a date range. Asks for Calendar access the first time it's used.",
                          {P{"startDate", "string", "Range start, ISO 8601 (e.g. 2026-07-10T00:00:00Z)."},
                           P{"endDate", "string", "Range end, ISO 8601."}}),
                      [personal](ToolArguments a, std::stop_token stop) -> QCoro::Task<chat::ToolExecution> {
                          // Both ends of the range are required; no default such as today is
                          // filled in.
                          const auto start = a.string("startDate"), end = a.string("endDate");
                          if (!start || !end) co_return ToolRegistry::fixedError("Missing startDate or endDate");
                          auto querying = personal->queryCalendar(*start, *end, stop);
                          auto done = co_await std::move(querying);
                          co_return text(std::move(done));
                      }});
        registry.add({ToolRegistry::definition(
                          "mcp_create_reminder",
                          "Creates a reminder in the Reminders app. Asks for Reminders access the first time it's used.",
                          {P{"title", "string", "Reminder title."},
                           P{"dueDate", "string", "Optional due date/time, ISO 8601.", false},
                           P{"notes", "string", "Optional notes for the reminder.", false}}),
                      [personal](ToolArguments a, std::stop_token stop) -> QCoro::Task<chat::ToolExecution> {
                          // Just the title is required, which matches the two parameters marked as
                          // optional in the definition.
                          const auto title = a.string("title");
                          if (!title) co_return ToolRegistry::fixedError("Missing title");
                          // A missing due date or missing notes reach the service as empty
                          // optionals.
                          auto creating = personal->createReminder(*title, a.string("dueDate"), a.string("notes"), stop);
                          auto done = co_await std::move(creating);
                          co_return text(std::move(done));
                      }});
    }
    // The three file tools run on the pool and work through their own copy of the folder settings,
    // so they share no object between threads.
    registry.add({ToolRegistry::definition(
                      "mcp_read_file",
                      "Reads a text file previously written with mcp_write_file, from the app's own sandboxed file "
                      "storage (not general device file access).",
                      {P{"fileName", "string", "Name of the file to read (e.g. 'notes.txt')."}}),
                  onDisk([files](const ToolArguments &a) {
                      const auto name = a.string("fileName");
                      if (!name) return ToolRegistry::fixedError("Missing fileName");
                      // Errors such as a name outside the folder are already JSON in the returned
                      // text, so they pass through as ordinary answers.
                      return text(files.readFile(*name));
                  })});
    registry.add({ToolRegistry::definition(
                      "mcp_write_file",
                      "Writes text to a file in the app's own sandboxed file storage (not general device file access). "
                      "Overwrites if the file already exists.",
                      {P{"fileName", "string", "Name of the file to write (e.g. 'notes.txt')."},
                       P{"content", "string", "Text content to write."}}),
                  onDisk([files](const ToolArguments &a) {
                      const auto name = a.string("fileName");
                      const auto content = a.string("content");
                      // Content has to be present, since a write without it would otherwise
                      // replace a file with nothing.
                      if (!name || !content) return ToolRegistry::fixedError("Missing fileName or content");
                      return text(files.writeFile(*name, *content));
                  })});
    // Takes no arguments; the folder is read again on each call, so files written earlier in the
    // chat show up.
    registry.add({ToolRegistry::definition("mcp_list_directory", "Lists the files in the app's own sandboxed file storage.", {}),
                  onDisk([files](const ToolArguments &) { return text(files.listDirectory()); })});
    // Tested a second time, so the contact search keeps its place in the registration order after
    // the file tools.
    if (auto personal = options.personalData)
        registry.add({ToolRegistry::definition(
                          "mcp_search_contacts",
                          "Looks up a contact's phone number(s) and email(s) by name. Asks for Contacts access the first "
                          "time it's used.",
                          {P{"name", "string", "The contact's name (full or partial) to search for."}}),
                      [personal](ToolArguments a, std::stop_token stop) -> QCoro::Task<chat::ToolExecution> {
                          const auto name = a.string("name");
                          if (!name) co_return ToolRegistry::fixedError("Missing name");
                          // Awaited on the service like the calendar calls. Partial names are
                          // passed on unchanged, and matching is the service's work.
                          auto searching = personal->searchContacts(*name, stop);
                          auto done = co_await std::move(searching);
                          co_return text(std::move(done));
                      }});
    registry.add({ToolRegistry::definition(
                      "mcp_extract_pdf_text",
                      "Extracts all text from a PDF attachment so its contents can be read and discussed.",
                      {P{"pdf_base64", "string", "Base64-encoded PDF data from an attachment."}}),
                  [](ToolArguments a, std::stop_token) -> QCoro::Task<chat::ToolExecution> {
                      // Taken out of the arguments as a separate string, so that it can be moved
                      // on.
                      auto pdf = a.string("pdf_base64");
                      if (!pdf) co_return ToolRegistry::fixedError("Missing pdf_base64");
                      // Drops the arguments' copy of the PDF, up to about 44 million characters of
                      // Base64 at the 32 MB limit, before decoding makes another.
                      a = {};
                      // No try block is needed, because extractPDFText reports bad, oversized and
                      // locked documents in its answer.
                      auto extracting = BuiltInPDFTool::extractPDFText(std::move(*pdf));
                      auto done = co_await std::move(extracting);
                      co_return text(std::move(done));
                  }});
    // Both clipboard tools use sync, not the pool, because the clipboard belongs to the main
    // thread.
    registry.add({ToolRegistry::definition("mcp_read_clipboard", "Reads the current text content of the system clipboard.", {}),
                  sync([clipboard](const ToolArguments &) { return text(BuiltInClipboardTools::readClipboard(*clipboard)); })});
    registry.add({ToolRegistry::definition("mcp_write_clipboard", "Copies text to the system clipboard.",
                                           {P{"text", "string", "The text to copy to the clipboard."}}),
                  sync([clipboard](const ToolArguments &a) {
                      // Whatever text is given replaces the clipboard's content, and the answer
                      // confirms the copy without repeating it.
                      const auto copied = a.string("text");
                      if (!copied) return ToolRegistry::fixedError("Missing text");
                      return text(BuiltInClipboardTools::writeClipboard(*clipboard, *copied));
                  })});
    // No on-device translation exists here: "mcp_translate" is never offered, and a call of it
    // is answered as on a system without it.
    registry.add({ToolRegistry::definition("mcp_translate",
                                           "Translates text to another language, fully on-device. Detects the source "
                                           "language automatically.",
                                           {P{"text", "string", "The text to translate."},
                                            P{"targetLanguageCode", "string",
                                              "BCP-47 target language code (e.g. 'es', 'fr', 'ja', 'de')."}}),
                  sync([](const ToolArguments &a) {
                      // The arguments are checked first, so an incomplete call is told what is
                      // missing before it learns that translation is unavailable.
                      if (!a.string("text") || !a.string("targetLanguageCode"))
                          return ToolRegistry::fixedError("Missing text or targetLanguageCode");
                      return text(QStringLiteral("{\"error\": \"On-device translation is not available on this system.\"}"));
                  }),
                  /*offeredAlways=*/false});
}

}  // namespace pellix::tools::BuiltInTools
