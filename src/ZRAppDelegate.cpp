// The application delegate grows here.
