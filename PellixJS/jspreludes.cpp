/*
 * Builds the two scripts that prepare a JavaScript global object, by writing a limit into a fixed
 * text. In the console script all five console methods share one list of lines; a line is charged
 * its length plus one for the newline, and the line that crosses the cap is still kept whole, with
 * later ones dropped and a truncation note added. Its finish function turns the result or error
 * and the console into the JSON reply. While serialising, it keeps a stack of the enclosing
 * objects, so an object becomes "[Circular]" inside itself but is written out normally when two
 * siblings share it.
 */
#include "PellixJS/jspreludes.h"

namespace pellix::js {

namespace {

// The preludes keep their own references to the built-ins they use, so a script that replaces
// a global or a prototype method cannot change how the reply is made.
constexpr const char *kConsolePrelude = R"JS((function (global) {
'use strict';
var MAXOUT = @MAXOUT@;
var stringify = JSON.stringify;
var toText = String;
var call = Function.prototype.call;
var objectToString = call.bind(Object.prototype.toString);
var join = call.bind(Array.prototype.join);
var lines = [];
var count = 0;
var truncated = false;

function asText(v) {
  try { return toText(v); } catch (e) { return objectToString(v); }
}
function format(v) {
  if (typeof v === 'string') return v;
  if (v === null || typeof v !== 'object') return asText(v);
  try {
    var json = stringify(v);
    if (json !== undefined) return json;
  } catch (e) {}
  return asText(v);
}
function add(line) {
  if (count >= MAXOUT) { truncated = true; return; }
  lines[lines.length] = line;
  count += line.length + 1;
}
function log() {
  var parts = [];
  for (var i = 0; i < arguments.length; i++) parts[i] = format(arguments[i]);
  add(join(parts, ' '));
}
function consoleText() {
  var text = join(lines, '\n');
  if (truncated) text += '\n[console output truncated]';
  return text;
}
function onPath(stack, value) {
  for (var i = 0; i < stack.length; i++) if (stack[i] === value) return true;
  return false;
}
function finish(result, error) {
  try {
    var response = {};
    if (error !== null && error !== undefined) response.error = toText(error);
    else response.result = result === undefined ? 'undefined' : result;
    if (lines.length > 0) response.console = consoleText();
    var stack = [];
    var text = stringify(response, function (key, value) {
      if (typeof value === 'bigint') return value.toString() + 'n';
      if (typeof value === 'function') return value.name ? '[Function: ' + value.name + ']' : '[Function]';
      if (typeof value === 'symbol') return value.toString();
      if (typeof value === 'object' && value !== null) {
        while (stack.length > 0 && stack[stack.length - 1] !== this) stack.length -= 1;
        if (onPath(stack, value)) return '[Circular]';
        stack[stack.length] = value;
      }
      return value;
    });
    if (text.length > MAXOUT) {
      var big = { error: 'The result was larger than ' + MAXOUT + ' characters and was discarded.' };
      if (lines.length > 0) big.console = consoleText();
      return stringify(big);
    }
    return text;
  } catch (e) {
    return stringify({ error: 'Failed to stringify result: ' + asText(e) });
  }
}

var con = {};
var names = ['log', 'info', 'warn', 'error', 'debug'];
for (var i = 0; i < names.length; i++) con[names[i]] = log;
Object.defineProperty(global, 'console', { value: con, writable: true, configurable: true });
Object.defineProperty(global, '__pellix_console', { value: consoleText, writable: false, configurable: false });
Object.defineProperty(global, '__pellix_finish', { value: finish, writable: false, configurable: false });
})(this);
)JS";

// The host must define __pellix_check, __pellix_trip and __pellix_instrument first: they are
// captured here and then deleted from the global object. A tick past MAX stops the run, and every
// 64th tick asks check for another reason. The stop error is kept and thrown again at each later
// tick, so a script that catches it is stopped again at its next loop pass or call. eval and the
// function constructors pass their text through instrument, so code made at run time ticks too.
// The newline after the joined parameters and after the body keeps a trailing "//" comment from
// swallowing the closing bracket.
constexpr const char *kGuardPrelude = R"JS((function (global) {
'use strict';
var check = global.__pellix_check;
var trip = global.__pellix_trip;
var instrument = global.__pellix_instrument;
delete global.__pellix_check;
delete global.__pellix_trip;
delete global.__pellix_instrument;

var MAX = @MAX@;
var count = 0;
var stopError = null;
var toText = String;
var toNumber = Number;
var ErrorCtor = Error;
var RangeErrorCtor = RangeError;
var define = Object.defineProperty;
var getPrototypeOf = Object.getPrototypeOf;
var call = Function.prototype.call;
var join = call.bind(Array.prototype.join);

function stop(reason) {
  trip(reason);
  var e = new ErrorCtor('Execution stopped (' + reason + ')');
  e.name = 'ExecutionLimitError';
  stopError = e;
  throw e;
}
function tick() {
  if (stopError !== null) throw stopError;
  count += 1;
  if (count > MAX) stop('steps');
  if (count % 64 === 0) {
    var reason = check();
    if (reason) stop(reason);
  }
}
define(global, '__pellix_t', { value: tick, writable: false, enumerable: false, configurable: false });

var nativeEval = global.eval;
function evalPrepared(text) { return (0, nativeEval)(instrument(text)); }
var guardedEval = function (x) { return typeof x === 'string' ? evalPrepared(x) : x; };
define(guardedEval, 'name', { value: 'eval' });
define(global, 'eval', { value: guardedEval, writable: false, configurable: false });

function makeConstructor(kind, prototype) {
  var ctor = function () {
    var n = arguments.length;
    var body = n > 0 ? toText(arguments[n - 1]) : '';
    var params = [];
    for (var i = 0; i < n - 1; i++) params[i] = toText(arguments[i]);
    return evalPrepared('(' + kind + ' anonymous(' + join(params, ',') + '\n) {\n' + body + '\n})');
  };
  ctor.prototype = prototype;
  define(prototype, 'constructor', { value: ctor, writable: false, configurable: true });
  return ctor;
}
define(global, 'Function', {
  value: makeConstructor('function', global.Function.prototype), writable: false, configurable: false
});
var kinds = ['async function', 'function*', 'async function*'];
for (var k = 0; k < kinds.length; k++) {
  try {
    makeConstructor(kinds[k], getPrototypeOf((0, nativeEval)('(' + kinds[k] + ' () {})')));
  } catch (e) {}
}

var CAP = 5000000;
var SP = String.prototype;
var nativeRepeat = SP.repeat, nativePadStart = SP.padStart, nativePadEnd = SP.padEnd;
function lengthOf(s) { return s === null || s === undefined ? 0 : toText(s).length; }
define(SP, 'repeat', {
  value: function repeat(count) {
    if (lengthOf(this) * toNumber(count) > CAP)
      throw new RangeErrorCtor('String.repeat result would exceed ' + CAP + ' characters');
    return call.call(nativeRepeat, this, count);
  }, writable: false, configurable: true
});
function capPad(name, nativePad) {
  define(SP, name, {
    value: function (maxLength, fill) {
      if (toNumber(maxLength) > CAP)
        throw new RangeErrorCtor('String.' + name + ' length would exceed ' + CAP + ' characters');
      return call.call(nativePad, this, maxLength, fill);
    }, writable: false, configurable: true
  });
}
capPad('padStart', nativePadStart);
capPad('padEnd', nativePadEnd);
})(this);
)JS";

// Replaces the first occurrence only, so a key should stand exactly once in its text. It must be
// present: otherwise find returns npos and replace throws std::out_of_range. With a value of
// 100000, "var MAXOUT = @MAXOUT@;" becomes "var MAXOUT = 100000;".
std::string substitute(const char *text, const std::string &key, std::int64_t value) {
    std::string out(text);
    out.replace(out.find(key), key.size(), std::to_string(value));
    return out;
}

}  // namespace

// The same figure bounds two things separately: the console text collected, and the length of the
// finished reply. A reply over it is replaced by an error object that still carries the console.
std::string consolePrelude(std::int64_t maxOutput) { return substitute(kConsolePrelude, "@MAXOUT@", maxOutput); }
// The tick is defined under the name in JSInstrumenter::tickName, which instrumented code calls,
// so the two must change together and this script must run before any such code. The string caps
// are fixed and do not depend on maxSteps: 'ab'.repeat(2500000) makes exactly 5,000,000 characters
// and passes, one more repeat throws a RangeError.
std::string guardPrelude(std::int64_t maxSteps) { return substitute(kGuardPrelude, "@MAX@", maxSteps); }

}  // namespace pellix::js
