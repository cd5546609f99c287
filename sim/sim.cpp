// Simulated hardware shared by the tests and the demo.
