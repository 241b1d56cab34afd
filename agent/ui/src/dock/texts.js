// The floating Dock's texts.

const T = Object.freeze({
  OPEN_VELMIR: 'Open Velmir',
  SIGNED_OUT: 'Velmir — signed out. Click to sign in',
});

export default T;
