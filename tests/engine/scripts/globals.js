// The global functions as a script outside a project run sees them.
function tryIt(name, f) {
  try {
    f();
    print(name + ' -> ok');
  } catch (e) {
    print(name + ' -> ' + e.name + ': ' + e.message);
  }
}
print('print', 1, true, null, undefined);
addLog('a log');
addLog('with status', 0x80000000);
addSkipped('skipped');
notImplemented('not implemented');
addNotSupported('not supported');
function nested() {
  addWarning('a warning');
}
nested();
tryIt('no arguments', function() { addError(); });
tryIt('number message', function() { addError(1); });
tryIt('text status', function() { addLog('x', 'y'); });
tryIt('include()', function() { include(); });
tryIt('include(1)', function() { include(1); });
try {
  include('lib/missing.js');
} catch (e) {
  print(e.name, e.message.indexOf("include(): can't open file for reading: /") == 0,
        /lib\/missing\.js\.$/.test(e.message));
}
tryIt('missing again', function() { include('lib/missing.js'); });
include('lib/counter.js');
include('lib/../lib/counter.js');
print('included', included);
print('readSetting', readSetting('/Missing'), readSetting(5));
print('findSettings', findSettings('x').size(), findSettings());
wait(10);
print('waited');
tryIt('addHook(1) without a server', function() { addHook(1); });
tryIt('removeHook() without a server', function() { removeHook(); });
clearAllHooks();
print('typeof', typeof stopTest, typeof stopCurrentUnit);
