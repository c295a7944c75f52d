.pragma library

// A component that a list or a Loader cannot make leaves its item off the screen with nothing
// but a warning; a test that calls this from init() fails on that warning.
function failWhereUnmade(testCase) {
    testCase.failOnWarning("QQmlComponent: Component is not ready")
    testCase.failOnWarning(/Cannot instantiate bound component/)
}
